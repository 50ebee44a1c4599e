/*
 * Implements the late-bound automation layer. AutomationScope::Create asks CreateOleObject, which
 * runs the newest factory registered for the identifier and fills a new slot of the scope. Each
 * Dispatch call resolves the member name and invokes it, stores any object given back in another
 * new slot, and turns every failure status into an EOleError-family exception. ReleaseAll or the
 * scope's destructor then releases all slots, newest first.
 */
#include "Automation.h"

#include <memory>

#include "SpreadsheetServer.h"

// ---- Texts ---------------------------------------------------------------------------------

QString TrimMessageEnd(QString text) {
    // Drops characters up to the blank, full stops and 0x7F to 0x9F from the end, stopping at any
    // other: "Invalid index.\r\n" becomes "Invalid index".
    qsizetype end = text.size();
    while (end > 0) {
        const char16_t c = text.at(end - 1).unicode();
        if (c <= u' ' || c == u'.' || (c >= 0x7F && c <= 0x9F))
            --end;
        else
            break;
    }
    text.truncate(end);
    return text;
}

QString SystemText(StatusCode code) {
    struct Entry {
        StatusCode code;
        const char* text;
    };
    static constexpr Entry kTexts[] = {
        {Status::NotImplemented, "Not implemented"},
        {Status::Unspecified, "Unspecified error"},
        {Status::OutOfMemory,
         "Not enough memory resources are available to complete this operation."},
        {Status::InvalidArgument, "The parameter is incorrect."},
        {Status::UnknownInterface, "Unknown interface."},
        {Status::MemberNotFound, "Member not found."},
        {Status::ParameterNotFound, "Parameter not found."},
        {Status::TypeMismatch, "Type mismatch."},
        {Status::UnknownName, "Unknown name."},
        {Status::Exception, "Exception occurred."},
        {Status::Overflow, "Out of present range."},
        {Status::BadIndex, "Invalid index."},
        {Status::BadParameterCount, "Invalid number of parameters."},
        {Status::ClassNotRegistered, "Class not registered"},
        {Status::InvalidClassString, "Invalid class string"},
        {Status::ServerExecutionFailed, "Server execution failed"},
    };
    for (const Entry& entry : kTexts)
        if (entry.code == code)
            return TrimMessageEnd(QString::fromLatin1(entry.text));
    // Other codes give eight zero-padded hex digits of the unsigned value: -1 gives "OLE error
    // ffffffff".
    return QStringLiteral("OLE error %1").arg(quint32(code), 8, 16, QLatin1Char('0'));
}

// ---- Values --------------------------------------------------------------------------------

AutoValue AutoValue::Int16(std::int16_t number) {
    AutoValue value;
    value.m_value = number;
    return value;
}

AutoValue AutoValue::Bool(bool flag) {
    AutoValue value;
    // true is -1, all 16 bits set.
    value.m_value = BoolBits_{std::int16_t(flag ? -1 : 0)};
    return value;
}

AutoValue AutoValue::ByRef(std::int32_t* variable) {
    AutoValue value;
    value.m_value = variable;
    return value;
}

bool AutoValue::IsNumber() const {
    switch (GetType()) {
        case Type::Int32:
        case Type::Int32Ref:
        case Type::Int16:
        case Type::Double:
            return true;
        default:
            return false;
    }
}

std::int32_t AutoValue::Int32() const {
    // Any type other than the two 32-bit kinds makes std::get throw std::bad_variant_access.
    if (GetType() == Type::Int32Ref)
        return *std::get<std::int32_t*>(m_value);
    return std::get<std::int32_t>(m_value);
}

bool AutoValue::ToDouble(double* out) const {
    switch (GetType()) {
        case Type::Int32:
        case Type::Int32Ref:
            *out = Int32();
            return true;
        case Type::Int16:
            *out = Int16Value();
            return true;
        // true gives -1.0, though IsNumber does not count booleans.
        case Type::Bool:
            *out = BoolBits();
            return true;
        case Type::Double:
            *out = Double();
            return true;
        default:
            return false;
    }
}

// ---- References ----------------------------------------------------------------------------

void AutoObject::Release() {
    // Only the release that brings the count to 0 goes on.
    if (--m_references > 0)
        return;
    // Deleted whether or not the closing work succeeds.
    std::unique_ptr<AutoObject, void (*)(AutoObject*)> self(this, [](AutoObject* o) { delete o; });
    LastReleased();
}

ObjectRef& ObjectRef::operator=(ObjectRef&& other) {
    if (this != &other) {
        // This takes the other's object before the old one is released, so a throwing release
        // still leaves the move done; a self-move changes nothing.
        AutoObject* previous = std::exchange(m_object, std::exchange(other.m_object, nullptr));
        if (previous)
            previous->Release();
    }
    return *this;
}

ObjectRef::~ObjectRef() {
    if (!m_object)
        return;
    try {
        // Cleared first, and a failing release goes to HandleException instead of leaving the
        // destructor.
        std::exchange(m_object, nullptr)->Release();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void ObjectRef::Reset() {
    // Cleared before releasing, so a throwing release is never repeated.
    if (AutoObject* object = std::exchange(m_object, nullptr))
        object->Release();
}

// ---- Servers -------------------------------------------------------------------------------

namespace {
struct Registration {
    QString progId;
    ServerFactory factory;
    const ServerRegistration* owner;
};

std::vector<Registration>& Registrations() {
    // No owner, so no ServerRegistration destructor removes this entry.
    static std::vector<Registration> registrations = {
        {QStringLiteral("Excel.Application"), &CreateSpreadsheetApplication, nullptr},
    };
    return registrations;
}
}  // namespace

ServerRegistration::ServerRegistration(QString progId, ServerFactory factory)
    : m_progId(std::move(progId)) {
    // Appended last, and the lookup searches from the end, so the newest registration wins and its
    // removal uncovers the earlier one.
    Registrations().push_back({m_progId, std::move(factory), this});
}

ServerRegistration::~ServerRegistration() {
    auto& registrations = Registrations();
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->owner == this) {
            registrations.erase(it);
            break;
        }
    }
}

ObjectRef CreateOleObject(const QString& progId) {
    const ServerFactory* factory = nullptr;
    const auto& registrations = Registrations();
    // Case-insensitive: registering "excel.application" shadows the built-in entry.
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) {
        if (it->progId.compare(progId, Qt::CaseInsensitive) == 0) {
            factory = &it->factory;
            break;
        }
    }
    // Unknown identifiers and empty factories fail with InvalidClassString; success without an
    // object counts as Unspecified. The message reads, for example, "Invalid class string, ProgID:
    // "Foo.App"".
    StatusCode status = Status::InvalidClassString;
    ObjectRef object;
    if (factory && *factory)
        status = (*factory)(&object);
    if (Failed(status) || !object) {
        if (!Failed(status))
            status = Status::Unspecified;
        throw EOleSysError(QStringLiteral("%1, ProgID: \"%2\"").arg(SystemText(status), progId),
                           status);
    }
    return object;
}

// ---- Calls ---------------------------------------------------------------------------------

AutoObject* Dispatch::Object() const {
    return m_slot->Get();
}

void Dispatch::Call(const QString& member, unsigned flags, Args args, bool put,
                    ObjectRef* result) const {
    AutoObject* object = m_slot->Get();
    if (!object)
        throw EOleError(QStringLiteral("The object reference is empty"));

    MemberId id = 0;
    StatusCode status = object->GetMemberId(member, &id);
    // An unknown name gets a message naming the member; other lookup failures become EOleSysError.
    if (status == Status::UnknownName)
        throw EOleError(
            QStringLiteral("Method '%1' not supported by automation object").arg(member));
    if (Failed(status))
        throw EOleSysError(SystemText(status), status);

    // put flags the last argument as the value being written.
    CallArgs callArgs{std::vector<AutoValue>(args), put};
    ExceptionInfo exception;
    status = object->Invoke(id, flags, callArgs, result, &exception);
    if (status == Status::Exception) {
        // The server's trimmed description is preferred, else the system text of the server's own
        // code, which the exception carries instead of Status::Exception.
        QString message = TrimMessageEnd(exception.description);
        if (message.isEmpty())
            message = SystemText(exception.code);
        throw EOleException(message, exception.code, exception.source, exception.helpFile);
    }
    if (Failed(status))
        throw EOleSysError(SystemText(status), status);
    // A call that was asked for an object but gave none back is a type mismatch.
    if (result && !*result)
        throw EOleSysError(SystemText(Status::TypeMismatch), Status::TypeMismatch);
}

Dispatch Dispatch::Get(const QString& member, Args args) const {
    // Taken before the call, so a failing call leaves an empty slot the scope still owns.
    ObjectRef* slot = m_scope->NewSlot();
    Call(member, CallFlags::PropertyGet, args, false, slot);
    return Dispatch(m_scope, slot);
}

void Dispatch::Put(const QString& member, Args args) const {
    Call(member, CallFlags::PropertyPut, args, true, nullptr);
}

Dispatch Dispatch::Function(const QString& member, Args args) const {
    ObjectRef* slot = m_scope->NewSlot();
    // Without arguments a property read also matches, so Function reads properties too.
    const unsigned flags =
        args.size() == 0 ? CallFlags::Method | CallFlags::PropertyGet : CallFlags::Method;
    Call(member, flags, args, false, slot);
    return Dispatch(m_scope, slot);
}

void Dispatch::Procedure(const QString& member, Args args) const {
    Call(member, CallFlags::Method, args, false, nullptr);
}

void Dispatch::Assign(const Dispatch& other) const {
    // From its own slot nothing changes; otherwise this slot's previous object is released and the
    // other slot is left empty.
    if (other.m_slot == m_slot)
        return;
    *m_slot = std::move(*other.m_slot);
}

// ---- Scope ---------------------------------------------------------------------------------

AutomationScope::~AutomationScope() {
    // Each failure goes to HandleException so the remaining slots are still released.
    for (auto it = m_slots.rbegin(); it != m_slots.rend(); ++it) {
        try {
            it->Reset();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }
}

ObjectRef* AutomationScope::NewSlot() {
    // Appending to a deque keeps element addresses, so every Dispatch's slot pointer stays valid.
    return &m_slots.emplace_back();
}

Dispatch AutomationScope::Create(const QString& progId) {
    ObjectRef* slot = NewSlot();
    *slot = CreateOleObject(progId);
    return Dispatch(this, slot);
}

Dispatch AutomationScope::Variable() {
    return Dispatch(this, NewSlot());
}

void AutomationScope::ReleaseAll() {
    std::exception_ptr first;
    for (auto it = m_slots.rbegin(); it != m_slots.rend(); ++it) {
        try {
            it->Reset();
        } catch (...) {
            // Only the first failure is rethrown, after every slot is released and the list
            // cleared.
            if (!first)
                first = std::current_exception();
        }
    }
    m_slots.clear();
    if (first)
        std::rethrow_exception(first);
}

int AutomationScope::Held() const {
    int held = 0;
    // Slots emptied by Assign or left empty by failed calls are not counted.
    for (const ObjectRef& ref : m_slots)
        if (ref)
            ++held;
    return held;
}
