#pragma once

// Late-bound automation: a client calls members of a server's objects by name, with typed
// arguments, and holds the objects it gets back by reference. The spreadsheet report drives its
// spreadsheet server through this layer only.
//
// Server side: an AutoObject resolves a member name to a member id (without regard to letter
// case) and carries out a call of a given kind on that id. Failures are status codes; a server
// that raises an exception of its own fills an ExceptionInfo and returns Status::Exception.
// Client side: Dispatch makes the calls and turns every failure into an exception of the
// EOleError family; AutomationScope holds every reference a handler gets and releases them
// together when the handler ends.

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

#include "Exceptions.h"

// A call's outcome: 0 is success, a negative value a failure.
using StatusCode = std::int32_t;

namespace Status {
inline constexpr StatusCode Ok = 0;
inline constexpr StatusCode NotImplemented = StatusCode(0x80004001u);
inline constexpr StatusCode Unspecified = StatusCode(0x80004005u);
inline constexpr StatusCode OutOfMemory = StatusCode(0x8007000Eu);
inline constexpr StatusCode InvalidArgument = StatusCode(0x80070057u);
inline constexpr StatusCode UnknownInterface = StatusCode(0x80020001u);
inline constexpr StatusCode MemberNotFound = StatusCode(0x80020003u);
inline constexpr StatusCode ParameterNotFound = StatusCode(0x80020004u);
inline constexpr StatusCode TypeMismatch = StatusCode(0x80020005u);
inline constexpr StatusCode UnknownName = StatusCode(0x80020006u);
inline constexpr StatusCode Exception = StatusCode(0x80020009u);
inline constexpr StatusCode Overflow = StatusCode(0x8002000Au);
inline constexpr StatusCode BadIndex = StatusCode(0x8002000Bu);
inline constexpr StatusCode BadParameterCount = StatusCode(0x8002000Eu);
inline constexpr StatusCode ClassNotRegistered = StatusCode(0x80040154u);
inline constexpr StatusCode InvalidClassString = StatusCode(0x800401F3u);
inline constexpr StatusCode ServerExecutionFailed = StatusCode(0x80080005u);
}  // namespace Status

inline bool Failed(StatusCode status) {
    return status < 0;
}

// The system's text for a status code, without trailing control characters, blanks and full
// stops; "OLE error %.8x" for a code the system has no text for.
QString SystemText(StatusCode code);
// A text without its trailing control characters, blanks and full stops.
QString TrimMessageEnd(QString text);

// Errors of the automation layer.
class EOleError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EOleError"; }
};

// A failure status of the system or of a call; the message is the system's text for it.
class EOleSysError : public EOleError {
public:
    EOleSysError(const QString& message, StatusCode code) : EOleError(message), m_code(code) {}
    const char* ClassName() const override { return "EOleSysError"; }
    StatusCode ErrorCode() const { return m_code; }

private:
    StatusCode m_code;
};

// An exception the server reported during a call.
class EOleException : public EOleSysError {
public:
    EOleException(const QString& message, StatusCode code, QString source, QString helpFile)
        : EOleSysError(message, code),
          m_source(std::move(source)),
          m_helpFile(std::move(helpFile)) {}
    const char* ClassName() const override { return "EOleException"; }
    const QString& Source() const { return m_source; }
    const QString& HelpFile() const { return m_helpFile; }

private:
    QString m_source;
    QString m_helpFile;
};

// What a server reports about an exception raised during a call.
struct ExceptionInfo {
    StatusCode code = 0;
    QString source;
    QString description;
    QString helpFile;
};

// An argument of a call. Texts, 32-bit integers (by value or by reference to a variable of the
// caller), 16-bit integers, booleans (true is all bits set) and doubles.
class AutoValue {
public:
    enum class Type { Empty, String, Int32, Int32Ref, Int16, Bool, Double };

    AutoValue() = default;
    AutoValue(const QString& text) : m_value(text) {}    // NOLINT: texts convert implicitly
    AutoValue(std::int32_t number) : m_value(number) {}  // NOLINT
    AutoValue(double number) : m_value(number) {}        // NOLINT
    AutoValue(bool) = delete;                            // booleans are said with Bool()
    AutoValue(const char*) = delete;                     // texts are QString

    static AutoValue Int16(std::int16_t number);
    static AutoValue Bool(bool value);
    static AutoValue True() { return Bool(true); }
    // A reference to the caller's variable: the server reads it at the time of the call.
    static AutoValue ByRef(std::int32_t* variable);

    Type GetType() const { return Type(m_value.index()); }
    bool IsEmpty() const { return GetType() == Type::Empty; }
    bool IsNumber() const;
    // The value as the server reads it (a reference is followed).
    QString String() const { return std::get<QString>(m_value); }
    std::int32_t Int32() const;
    std::int16_t Int16Value() const { return std::get<std::int16_t>(m_value); }
    std::int16_t BoolBits() const { return std::get<BoolBits_>(m_value).bits; }
    bool BoolValue() const { return BoolBits() != 0; }
    double Double() const { return std::get<double>(m_value); }
    std::int32_t* Reference() const { return std::get<std::int32_t*>(m_value); }
    // Any number (and a boolean) as a double; false when the value is not numeric.
    bool ToDouble(double* out) const;

private:
    struct BoolBits_ {
        std::int16_t bits;
    };
    std::variant<std::monostate, QString, std::int32_t, std::int32_t*, std::int16_t, BoolBits_,
                 double>
        m_value;
};

// The kinds of a call, combined as flags.
namespace CallFlags {
inline constexpr unsigned Method = 1;
inline constexpr unsigned PropertyGet = 2;
inline constexpr unsigned PropertyPut = 4;
}  // namespace CallFlags

using MemberId = std::int32_t;

// The arguments of one call, first to last. In a put the value is the last one and is flagged
// as the property-put named argument.
struct CallArgs {
    std::vector<AutoValue> values;
    bool lastIsPutValue = false;

    int Count() const { return int(values.size()); }
    const AutoValue& operator[](int i) const { return values[size_t(i)]; }
};

class ObjectRef;

// An object of a server, counted by reference: it is deleted when its last reference is
// released. The last release may run the server's closing work, which may fail (by throwing).
class AutoObject {
public:
    AutoObject() = default;
    AutoObject(const AutoObject&) = delete;
    AutoObject& operator=(const AutoObject&) = delete;

    void AddRef() noexcept { ++m_references; }
    void Release();  // may throw the failure of LastReleased(); the object is deleted regardless

    // Resolves a member name, without regard to letter case: Status::UnknownName when unknown.
    virtual StatusCode GetMemberId(const QString& name, MemberId* id) = 0;
    // Carries out a call. result is null when the caller does not ask for one; an object the
    // call gives back is stored there with one reference for the caller.
    virtual StatusCode Invoke(MemberId id, unsigned flags, const CallArgs& args, ObjectRef* result,
                              ExceptionInfo* exception) = 0;

protected:
    virtual ~AutoObject() = default;
    // Runs when the last reference is released, before the object is deleted.
    virtual void LastReleased() {}

private:
    int m_references = 1;  // the creator's
};

// Owns one reference to an object. Reset() releases it and lets the release's failure through;
// the destructor passes such a failure on to the program's error handling.
class ObjectRef {
public:
    ObjectRef() = default;
    explicit ObjectRef(AutoObject* adopted) : m_object(adopted) {}  // takes over one reference
    ObjectRef(ObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ObjectRef& operator=(ObjectRef&& other);
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef();

    AutoObject* Get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void Reset();

private:
    AutoObject* m_object = nullptr;
};

// Creates an object of a server. Returns a failure status (and no object) when it cannot.
using ServerFactory = std::function<StatusCode(ObjectRef* object)>;

// Registers a server for a program identifier (matched without regard to letter case) while
// the registration lives; the previous registration comes back afterwards. An empty factory
// makes the identifier unknown, as on a machine without that server.
class ServerRegistration {
public:
    ServerRegistration(QString progId, ServerFactory factory);
    ~ServerRegistration();
    ServerRegistration(const ServerRegistration&) = delete;
    ServerRegistration& operator=(const ServerRegistration&) = delete;

private:
    QString m_progId;
};

// Creates the object registered for a program identifier. EOleSysError with the system's text
// for the failure and ", ProgID: "<identifier>"" when it cannot.
ObjectRef CreateOleObject(const QString& progId);

class AutomationScope;

// A reference held in an AutomationScope. Every call resolves its member name anew. Calls that
// give an object back hold it as a new temporary of the scope.
class Dispatch {
public:
    using Args = std::initializer_list<AutoValue>;

    // A property read with index arguments; the result is held.
    Dispatch Get(const QString& member, Args args = {}) const;
    // A property write: the value is the last argument.
    void Put(const QString& member, Args args) const;
    // A method whose result is held (without arguments: a method-or-property read).
    Dispatch Function(const QString& member, Args args = {}) const;
    // A method whose result is not asked for.
    void Procedure(const QString& member, Args args = {}) const;

    // Makes this variable hold the other's reference, which is moved out of the other; the
    // reference this variable held before is released at that moment.
    void Assign(const Dispatch& other) const;

    AutoObject* Object() const;

private:
    friend class AutomationScope;
    Dispatch(AutomationScope* scope, ObjectRef* slot) : m_scope(scope), m_slot(slot) {}
    void Call(const QString& member, unsigned flags, Args args, bool put, ObjectRef* result) const;

    AutomationScope* m_scope;
    ObjectRef* m_slot;
};

// Every reference a handler holds, released together when the handler ends: ReleaseAll() at
// the normal end, the destructor when an error ends it.
class AutomationScope {
public:
    AutomationScope() = default;
    ~AutomationScope();
    AutomationScope(const AutomationScope&) = delete;
    AutomationScope& operator=(const AutomationScope&) = delete;

    // Creates the object registered for the identifier and holds it.
    Dispatch Create(const QString& progId);
    // An empty variable that Dispatch::Assign fills.
    Dispatch Variable();
    // Releases every reference, the latest first; the first failure is thrown after all are
    // released.
    void ReleaseAll();

    int Held() const;

private:
    friend class Dispatch;
    ObjectRef* NewSlot();
    std::deque<ObjectRef> m_slots;
};
