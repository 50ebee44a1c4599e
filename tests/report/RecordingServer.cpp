/*
 * Implements the objects behind Recorder. Each object made by the factory or returned by a call
 * takes the next number from the shared Recorder, counts itself live, and writes its lookups,
 * calls and final release into the Recorder's lists. GetMemberId records the name it resolves as
 * the object's member name. Invoke then formats the call line, gives the fault hook a chance to
 * fail it, and otherwise hands back a fresh object whose number is appended to the line.
 */
#include "RecordingServer.h"

namespace {
class RecordingObject : public AutoObject {
public:
    // The id is read before created is incremented, so the first object is #0 and created always
    // equals the next id to hand out.
    RecordingObject(Recorder* recorder) : m_recorder(recorder), m_id(recorder->created++) {
        ++m_recorder->live;
    }

    StatusCode GetMemberId(const QString& name, MemberId* id) override {
        m_recorder->resolved << name;
        // A failing resolveStatus refuses every lookup, yet the name has already been listed in
        // resolved.
        if (Failed(m_recorder->resolveStatus))
            return m_recorder->resolveStatus;
        for (const QString& unknown : m_recorder->unknownNames)
            if (unknown.compare(name, Qt::CaseInsensitive) == 0)
                return Status::UnknownName;
        // Every known name maps to id 1, so the object tells members apart only by the last name
        // resolved; each call line names whatever GetMemberId saw last.
        m_name = name;
        *id = 1;
        return Status::Ok;
    }

    StatusCode Invoke(MemberId, unsigned flags, const CallArgs& args, ObjectRef* result,
                      ExceptionInfo* exception) override {
        QStringList values;
        for (const AutoValue& value : args.values)
            values << DescribeValue(value);
        QString line = QStringLiteral("#%1 %2 %3(%4)")
                           .arg(m_id)
                           .arg(DescribeKind(flags), m_name, values.join(QLatin1Char(',')));
        // A put's value must be flagged as such, and only a put's.
        if (args.lastIsPutValue != bool(flags & CallFlags::PropertyPut))
            line += QStringLiteral(" !flag");
        // A failed call is logged with " failed" and returns before any result object is made, so
        // created does not advance. The hook may fill exception.
        if (m_recorder->fault) {
            const StatusCode status = m_recorder->fault(line, exception);
            if (Failed(status)) {
                m_recorder->log << line + QStringLiteral(" failed");
                return status;
            }
        }
        if (result) {
            *result = ObjectRef(new RecordingObject(m_recorder));
            // The new object took created - 1 as its id: if created was 3, the new object became
            // #3 and created is now 4.
            line += QStringLiteral(" -> #%1").arg(m_recorder->created - 1);
        }
        m_recorder->log << line;
        if (m_recorder->onCall)
            m_recorder->onCall(line);
        return Status::Ok;
    }

protected:
    // onRelease runs after live and the log are updated, so a throwing hook still leaves both in
    // step.
    void LastReleased() override {
        --m_recorder->live;
        m_recorder->log << QStringLiteral("release #%1").arg(m_id);
        if (m_recorder->onRelease)
            m_recorder->onRelease(m_id);
    }

private:
    Recorder* m_recorder;
    int m_id;
    QString m_name;
};
}  // namespace

QStringList Recorder::Calls() const {
    QStringList calls;
    for (const QString& line : log)
        if (line.startsWith(QLatin1Char('#')))
            calls << line;
    return calls;
}

ServerFactory Recorder::Factory() {
    return [this](ObjectRef* object) {
        *object = ObjectRef(new RecordingObject(this));
        return Status::Ok;
    };
}

QString DescribeValue(const AutoValue& value) {
    switch (value.GetType()) {
        case AutoValue::Type::Empty:
            return QStringLiteral("empty");
        case AutoValue::Type::String:
            return QStringLiteral("str:") + value.String();
        case AutoValue::Type::Int32:
            return QStringLiteral("i4:%1").arg(value.Int32());
        case AutoValue::Type::Int32Ref:
            return QStringLiteral("i4&:%1").arg(value.Int32());
        case AutoValue::Type::Int16:
            return QStringLiteral("i2:%1").arg(value.Int16Value());
        case AutoValue::Type::Bool:
            return QStringLiteral("bool:%1").arg(value.BoolBits());
        case AutoValue::Type::Double:
            return QStringLiteral("r8:%1").arg(value.Double(), 0, 'g', 17);
    }
    return QStringLiteral("?");
}

QString DescribeKind(unsigned flags) {
    QStringList kinds;
    if (flags & CallFlags::Method)
        kinds << QStringLiteral("method");
    if (flags & CallFlags::PropertyGet)
        kinds << QStringLiteral("get");
    if (flags & CallFlags::PropertyPut)
        kinds << QStringLiteral("put");
    return kinds.join(QLatin1Char('|'));
}
