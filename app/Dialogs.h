#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

// Every modal box of the program goes through ShowBox. A test installs a BoxInterceptor,
// queues the answers it wants and reads back what was shown, instead of racing dialogs.
enum class BoxIcon { None, Error, Question };
enum class BoxButtons { Ok, OkCancel };
enum class BoxAnswer { Ok, Cancel };

struct BoxSpec {
    QString title;
    QString text;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
};

BoxAnswer ShowBox(const BoxSpec& spec);

// A plain modal box with no icon and one OK button, titled with the application title.
void ShowMessage(const QString& text);

class BoxInterceptor {
public:
    BoxInterceptor();
    ~BoxInterceptor();
    BoxInterceptor(const BoxInterceptor&) = delete;
    BoxInterceptor& operator=(const BoxInterceptor&) = delete;

    std::deque<BoxAnswer> answers;  // the next answers; when empty, OK
    std::vector<BoxSpec> shown;     // every box shown, in order
    // Runs while a box is "open", before it is answered (a test may look at the windows then).
    std::function<void(const BoxSpec&)> onShow;

    QStringList Texts() const;
};
