#pragma once

// A server for the automation layer that writes down every call made on its objects: the
// object, the member as spelled, the kind, each argument's type and value, and the object it
// gives back. Every call gives back a new object. A test can run code during a call (onCall)
// and make a call fail (fault).

#include <QString>
#include <QStringList>

#include <functional>

#include "Automation.h"

class Recorder {
public:
    // One line per call: "#<object> <kind> <Member>(<arguments>)" and " -> #<new object>" when
    // the call gives one back; "release #<object>" when an object's last reference goes; lines
    // a test adds with Note().
    QStringList log;
    // The member names looked up, in order.
    QStringList resolved;
    int created = 0;
    int live = 0;

    // Runs during a call, after it is written down.
    std::function<void(const QString& line)> onCall;
    // Decides a call's outcome from its line: Status::Ok to let it through.
    std::function<StatusCode(const QString& line, ExceptionInfo* exception)> fault;
    // Member names the objects do not know (compared without regard to case).
    QStringList unknownNames;
    // Runs when an object's last reference is released; it may throw, as a server's closing work
    // can.
    std::function<void(int object)> onRelease;
    StatusCode resolveStatus = Status::Ok;

    void Note(const QString& line) { log << line; }
    // Only the call lines.
    QStringList Calls() const;
    ServerFactory Factory();
};

// "bool:-1", "i2:-4167", "i4:3", "i4&:4", "r8:0.5", "str:text", "empty".
QString DescribeValue(const AutoValue& value);
QString DescribeKind(unsigned flags);
