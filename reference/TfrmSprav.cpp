#include "TfrmSprav.h"

#include <QCloseEvent>
#include <QEventLoop>

#include "FormLook.h"
#include "Modules.h"

TfrmSprav* frmSprav = nullptr;

TfrmSprav::TfrmSprav(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmSprav"));
    setWindowTitle(QStringLiteral("СПРАВОЧНИК"));
    ApplyFormLook(this);
    const LayoutScale scale = CurrentLayoutScale();

    dbgrd1 = new DBGrid(this);
    dbgrd1->setObjectName(QStringLiteral("dbgrd1"));
    dbgrd1->setGeometry(scale(QRect(19, 29, 250, 300)));
    dbgrd1->SetTitleFont(FormFont(19));

    dbnvgr1 = new DBNavigator(this);
    dbnvgr1->setObjectName(QStringLiteral("dbnvgr1"));
    dbnvgr1->setGeometry(scale(QRect(21, 332, 240, 35)));

    // 307 x 444 including the frame, centred at the first showing; afterwards where it was left.
    new FirstShowingPlacement(this, QSize(307, 444));
    Modules::AddPendingReference(this, QStringLiteral("DM"), QStringLiteral("dsGruppa"),
                                 [this](QObject* component) {
                                     auto* source = qobject_cast<DataSource*>(component);
                                     dbgrd1->SetDataSource(source);
                                     dbnvgr1->SetDataSource(source);
                                 });
}

TfrmSprav::~TfrmSprav() {
    if (frmSprav == this)
        frmSprav = nullptr;
}

int TfrmSprav::ShowModal() {
    if (m_modalLoop)
        return kClosedResult;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    dbgrd1->setFocus(Qt::ActiveWindowFocusReason);
    QEventLoop loop;
    m_modalLoop = &loop;
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
    if (isVisible())
        hide();  // the application is ending
    setWindowModality(Qt::NonModal);
    return kClosedResult;
}

void TfrmSprav::closeEvent(QCloseEvent* event) {
    event->accept();
}

// A record still being edited stays pending in the table: text typed into an open cell goes
// into the record, which is neither stored nor dropped.
void TfrmSprav::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;  // minimised, not closed
    dbgrd1->CloseCell(true);
    if (m_modalLoop)
        m_modalLoop->quit();
}
