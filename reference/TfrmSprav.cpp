#include "TfrmSprav.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QEventLoop>
#include <QShortcut>
#include <QTimer>

#include "Accessibility.h"
#include "FormLook.h"
#include "Modules.h"

TfrmSprav* frmSprav = nullptr;

namespace {
// A screen reader meets the window as a window (and reads its title), not as a filler.
QAccessibleInterface* WindowAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TfrmSprav") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}
}  // namespace

TfrmSprav::TfrmSprav(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmSprav"));
    setWindowTitle(QStringLiteral("СПРАВОЧНИК"));
    static const bool accessible = [] {
        QAccessible::installFactory(WindowAccessible);
        return true;
    }();
    (void)accessible;
    ApplyFormLook(this);
    const LayoutScale scale = CurrentLayoutScale();

    dbgrd1 = new DBGrid(this);
    dbgrd1->setObjectName(QStringLiteral("dbgrd1"));
    dbgrd1->setGeometry(scale(QRect(19, 29, 250, 300)));
    dbgrd1->SetTitleFont(FormFont(19));

    dbnvgr1 = new DBNavigator(this);
    dbnvgr1->setObjectName(QStringLiteral("dbnvgr1"));
    dbnvgr1->setGeometry(scale(QRect(21, 332, 240, 35)));
    dbgrd1->setAccessibleName(QStringLiteral("Группы"));
    dbnvgr1->setAccessibleName(QStringLiteral("Панель записей"));
    AddKeys();

    // 307 x 444 including the frame, centred at the first showing; afterwards where it was left.
    new FirstShowingPlacement(this, QSize(307, 444));
    Modules::AddPendingReference(this, QStringLiteral("DM"), QStringLiteral("dsGruppa"),
                                 [this](QObject* component) {
                                     auto* source = qobject_cast<DataSource*>(component);
                                     dbgrd1->SetDataSource(source);
                                     dbnvgr1->SetDataSource(source);
                                     if (source && source->DataSet())
                                         SayNewRows(source->DataSet());
                                 });
}

// The navigator never takes the focus: each of its operations has a key in the grid, told to a
// screen reader as the button's description. Storing the record, reading the rows again and
// inserting a row have keys of the window's own (Insert is a screen reader's own key, Orca's, and
// never reaches the program while one runs: Ctrl+N inserts as well), and so has closing, where no
// window manager gives Alt+F4.
void TfrmSprav::AddKeys() {
    const std::pair<DBNavigator::Button, const char*> keys[] = {
        {DBNavigator::First, "Ctrl+Home"},   {DBNavigator::Prior, "Стрелка вверх"},
        {DBNavigator::Next, "Стрелка вниз"}, {DBNavigator::Last, "Ctrl+End"},
        {DBNavigator::Insert, "Insert, Ctrl+N"}, {DBNavigator::Delete, "Ctrl+Delete"},
        {DBNavigator::Edit, "F2"},           {DBNavigator::Post, "Ctrl+S"},
        {DBNavigator::Cancel, "Esc"},        {DBNavigator::Refresh, "F5"}};
    for (const auto& [button, key] : keys)
        dbnvgr1->ButtonAt(button)->setAccessibleDescription(QString::fromUtf8(key));
    const std::pair<DBNavigator::Button, QKeySequence> own[] = {
        {DBNavigator::Post, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {DBNavigator::Refresh, QKeySequence(Qt::Key_F5)},
        {DBNavigator::Insert, QKeySequence(Qt::CTRL | Qt::Key_N)}};
    for (const auto& [button, key] : own) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, button = button] {
            if (!dbnvgr1->ButtonAt(button)->isEnabled()) {
                if (button == DBNavigator::Post)
                    Announce(QStringLiteral("Нет несохранённых изменений"));
                return;
            }
            dbnvgr1->Click(button);
            Table* groups = dbgrd1->Model()->DataSet();
            if (button == DBNavigator::Post && groups && groups->State() == DataSetState::Browse)
                Announce(QStringLiteral("Группа сохранена"));
        });
    }
    auto* close = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

// A new row, however it came (Insert, Ctrl+N, the Down arrow on the last row, the navigator), is
// told to a screen reader once the grid shows it: the cell it reads is empty.
void TfrmSprav::SayNewRows(Table* groups) {
    connect(groups, &Table::StateChanged, this, [this, groups] {
        if (groups->State() != DataSetState::Insert || !isVisible())
            return;
        QTimer::singleShot(0, this, [this] {
            if (dbgrd1->hasFocus())
                Announce(QStringLiteral("Новая строка: введите название группы"));
        });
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
