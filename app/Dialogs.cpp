/*
 * Routes every modal box through one function. While a BoxInterceptor exists, the box is recorded
 * and answered from its queue; otherwise a QMessageBox built from the spec runs modally and its
 * clicked button gives the answer.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "Application.h"

namespace {
// Only the newest interceptor is current. A destructor clears the slot only while it still holds
// that interceptor, so an older one is never brought back.
BoxInterceptor*& interceptor() {
    static BoxInterceptor* current = nullptr;
    return current;
}
}  // namespace

BoxInterceptor::BoxInterceptor() {
    interceptor() = this;
}
BoxInterceptor::~BoxInterceptor() {
    if (interceptor() == this)
        interceptor() = nullptr;
}

QStringList BoxInterceptor::Texts() const {
    QStringList texts;
    for (const BoxSpec& spec : shown)
        texts << spec.text;
    return texts;
}

BoxAnswer ShowBox(const BoxSpec& spec) {
    if (BoxInterceptor* box = interceptor()) {
        box->shown.push_back(spec);
        if (box->onShow)
            box->onShow(spec);
        if (box->answers.empty())
            return BoxAnswer::Ok;
        const BoxAnswer answer = box->answers.front();
        box->answers.pop_front();
        return answer;
    }
    QMessageBox box;
    box.setWindowTitle(spec.title);
    box.setText(spec.text);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    switch (spec.icon) {
        case BoxIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case BoxIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case BoxIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if (spec.buttons == BoxButtons::OkCancel)
        cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Escape clicks Cancel when the box has one, and OK otherwise.
    box.setEscapeButton(cancel ? static_cast<QAbstractButton*>(cancel) : ok);
    // Centred on the screen, not over the window.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
    }
    box.exec();
    // Because Escape clicks the escape button, an OK-only box still answers Ok when Escape is
    // pressed.
    return box.clickedButton() == ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

void ShowMessage(const QString& text) {
    // Without an application object, the title is empty.
    ShowBox({Application ? Application->Title() : QString(), text, BoxIcon::None, BoxButtons::Ok});
}
