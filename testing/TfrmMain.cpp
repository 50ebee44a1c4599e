#include "TfrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>

#include "Application.h"
#include "ButtonText.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "DBText.h"
#include "Dialogs.h"
#include "FormLook.h"
#include "KeyboardAccess.h"
#include "Modules.h"
#include "Report.h"
#include "TDM.h"
#include "TransactionScope.h"

TfrmMain* frmMain = nullptr;

namespace {
const QString kHeading = QStringLiteral("Заголовок");
const QString kQuestion = QStringLiteral("Вопрос");
const QString kAnswer = QStringLiteral("Ответ_учащегося");
const QString kScore = QStringLiteral("Балл");
const QString kCorrect = QStringLiteral("Правильный_ответ");

constexpr QSize kOuterSize(1474, 723);

// Unmarks a radio button; one of an exclusive set cannot be unmarked directly.
void Uncheck(QRadioButton* button) {
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

DataSource* AsDataSource(QObject* component) {
    return qobject_cast<DataSource*>(component);
}
}  // namespace

TfrmMain::TfrmMain(QWidget* owner) : QMainWindow(owner) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("ТЕСТ \"ОРЛИВАНТ\""));
    CreateControls();
    SetTabOrder();
    BindDataSources();
    new FirstShowingPlacement(this, kOuterSize);
}

TfrmMain::~TfrmMain() {
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::CreateControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    ApplyFormLook(this);
    // The controls use the window's font; the menu bar keeps the system's menu font.
    client->setFont(FormFont());
    setFont(QApplication::font());
    const LayoutScale scale = CurrentLayoutScale();

    auto place = [&](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(scale(QRect(left, top, width, height)));
    };
    auto label = [&](const char* name, int left, int top, const QString& text) {
        auto* l = new QLabel(text, client);
        l->setTextFormat(Qt::PlainText);
        place(l, name, left, top, 0, 0);
        l->adjustSize();  // the size fits the text
        l->setAccessibleName(text);
        return l;
    };
    auto button = [&](const char* name, int left, int top, int width, int height,
                      const QString& text) {
        auto* b = new QPushButton(text, client);
        b->setAutoDefault(false);
        place(b, name, left, top, width, height);
        b->setAccessibleName(text);
        PressOnEnter(b);
        return b;
    };
    auto option = [&](const char* name, int left, int top, int width, int height, int number) {
        auto* r = new QRadioButton(client);
        place(r, name, left, top, width, height);
        // A tab stop only while it is marked.
        r->setFocusPolicy(Qt::ClickFocus);
        connect(r, &QRadioButton::toggled, r,
                [r](bool on) { r->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus); });
        // A screen reader reads the caption as its name; the description tells which option.
        r->setAccessibleDescription(QStringLiteral("Вариант %1 из 4").arg(number));
        return r;
    };
    QPalette red = palette();
    red.setColor(QPalette::WindowText, Qt::red);
    red.setColor(QPalette::Text, Qt::red);

    dbtxt1 = new DBText(client);
    place(dbtxt1, "dbtxt1", 905, 109, 500, 28);
    dbtxt1->setAccessibleDescription(QStringLiteral("Заголовок вопроса"));
    dbtxt2 = new DBText(client);
    place(dbtxt2, "dbtxt2", 907, 155, 500, 64);
    dbtxt2->SetWordWrap(true);
    dbtxt2->setPalette(red);
    dbtxt2->setAccessibleDescription(QStringLiteral("Текст вопроса"));
    lbl1 = label("lbl1", 46, 34, QStringLiteral("ВВЕДИТЕ Ф.И.О."));
    lbl2 = label("lbl2", 563, 34, QStringLiteral("УКАЖИТЕ ГРУППУ"));
    lbl3 = label("lbl3", 47, 580, QStringLiteral("КОЛИЧЕСТВО ПРАВИЛЬНЫХ ОТВЕТОВ"));
    rb1 = option("rb1", 905, 234, 500, 28, 1);
    rb2 = option("rb2", 905, 294, 500, 28, 2);
    rb3 = option("rb3", 905, 354, 500, 29, 3);
    rb4 = option("rb4", 905, 409, 500, 31, 4);
    btn1 = button("btn1", 351, 460, 240, 37, QStringLiteral("ПРИНЯТЬ ОТВЕТ"));
    btn1->setEnabled(false);
    btn2 = button("btn2", 926, 22, 463, 52, QStringLiteral("НАЧАТЬ ТЕСТИРОВАНИЕ"));
    btn3 = button("btn3", 48, 520, 240, 35, QStringLiteral("РЕЗУЛЬТАТ"));
    dbgrd2 = new DBGrid(client);
    place(dbgrd2, "dbgrd2", 43, 105, 844, 336);
    dbgrd2->SetReadOnly(true);
    dbgrd2->SetColumns({{kHeading, QStringLiteral("Заголовок")},
                        {kAnswer, QStringLiteral("Ответ учащегося")},
                        {kScore, QStringLiteral("Балл")}});
    dbgrd2->SetTitleFont(FormFont());
    dbgrd2->setAccessibleName(QStringLiteral("Вопросы и ответы"));
    edt1 = new QLineEdit(client);
    place(edt1, "edt1", 453, 574, 240, 31);
    edt1->setPalette(red);
    edt1->setAccessibleName(lbl3->text());
    btn4 = button("btn4", 357, 520, 240, 35, QStringLiteral("ПЕЧАТЬ"));
    edt2 = new QLineEdit(client);
    place(edt2, "edt2", 232, 30, 293, 31);
    edt2->setAccessibleName(lbl1->text());
    dblkcbb1 = new DBLookupComboBox(client);
    place(dblkcbb1, "dblkcbb1", 764, 31, 122, 31);
    dblkcbb1->SetListField(QStringLiteral("Группа"));
    btn5 = button("btn5", 621, 523, 240, 32, QStringLiteral("СБРОС"));
    btn6 = button("btn6", 50, 459, 240, 38, QStringLiteral("ПРЕДЫДУЩИЙ"));
    btn7 = button("btn7", 619, 459, 240, 38, QStringLiteral("СЛЕДУЮЩИЙ"));
    lbl1->setBuddy(edt2);
    lbl2->setBuddy(dblkcbb1);
    lbl3->setBuddy(edt1);
    // Alt+1 to Alt+4 mark an option and give it the focus, from where the arrow keys move on.
    for (int i = 0; i < 4; ++i) {
        auto* mark = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + i)), this);
        connect(mark, &QShortcut::activated, this, [this, i] {
            QRadioButton* option = OptionButton(i);
            if (!option->isEnabled())
                return;
            option->setChecked(true);
            option->setFocus(Qt::ShortcutFocusReason);
        });
    }

    // Every click runs its handler; an error that escapes it goes to the error box.
    const std::pair<QPushButton*, void (TfrmMain::*)()> handlers[] = {
        {btn1, &TfrmMain::btn1Click}, {btn2, &TfrmMain::btn2Click}, {btn3, &TfrmMain::btn3Click},
        {btn4, &TfrmMain::btn4Click}, {btn5, &TfrmMain::btn5Click}, {btn6, &TfrmMain::btn6Click},
        {btn7, &TfrmMain::btn7Click}};
    for (const auto& [b, handler] : handlers)
        connect(b, &QPushButton::clicked, this,
                [this, handler = handler] { Guarded([&] { (this->*handler)(); }); });

    mm1 = menuBar();
    mm1->setObjectName(QStringLiteral("mm1"));
    mm1->setFont(QApplication::font("QMenuBar"));
    auto item = [&](const char* name, const QString& caption) {
        QAction* action = mm1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    N4 = item("N4", QStringLiteral("СПРАВОЧНИК"));
    N1 = item("N1", QStringLiteral("РУКОВОДСТВО ПОЛЬЗОВАТЕЛЯ"));
    N2 = item("N2", QStringLiteral("О РАЗРАБОТЧИКЕ"));
    N3 = item("N3", QStringLiteral("ВЫХОД"));
    KeepFocusOffMenuBar(this);
}

void TfrmMain::SetTabOrder() {
    QWidget* order[] = {rb1,  rb2,  rb3,  rb4,      btn1, btn2, btn3, dbgrd2,
                        edt1, btn4, edt2, dblkcbb1, btn5, btn6, btn7};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TfrmMain::BindDataSources() {
    // The data module is built after this window: these references wait for it.
    const QString dm = QStringLiteral("DM");
    Modules::AddPendingReference(dbtxt1, dm, QStringLiteral("dsMain"),
                                 [this](QObject* c) { dbtxt1->SetDataSource(AsDataSource(c)); });
    Modules::AddPendingReference(dbtxt2, dm, QStringLiteral("dsMain"),
                                 [this](QObject* c) { dbtxt2->SetDataSource(AsDataSource(c)); });
    Modules::AddPendingReference(dbgrd2, dm, QStringLiteral("dsMain"), [this](QObject* c) {
        dbgrd2->SetDataSource(AsDataSource(c));
        // Once loaded, the option captions follow the current question.
        if (DataSource* source = AsDataSource(c)) {
            Table* table = source->DataSet();
            for (auto signal : {&Table::Scrolled, &Table::DataChanged, &Table::Reset})
                connect(table, signal, this, [this] { FollowCurrentQuestion(); });
            connect(table, &Table::RecordChanged, this, [this] { FollowCurrentQuestion(); });
        }
    });
    Modules::AddPendingReference(dblkcbb1, dm, QStringLiteral("dsGruppa"),
                                 [this](QObject* c) { dblkcbb1->SetListSource(AsDataSource(c)); });
}

QRadioButton* TfrmMain::OptionButton(int index) const {
    QRadioButton* const buttons[] = {rb1, rb2, rb3, rb4};
    return buttons[index];
}

void TfrmMain::SetOptionCaption(int index, const QString& text) {
    // Shown, read by a screen reader and stored exactly as the option's field holds it.
    OptionButton(index)->setText(LiteralButtonText(text));
}

QString TfrmMain::OptionCaption(int index) const {
    return TextOfLiteralButton(OptionButton(index)->text());
}

bool TfrmMain::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            // The clearing runs at the first activation only: never again after a modal window or
            // a box closes, or when the user comes back from another program.
            if (!m_activated) {
                m_activated = true;
                Guarded([this] { FormActivate(); });
            }
            break;
        default:
            break;
    }
    return QMainWindow::event(event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program.
    event->accept();
    if (Application)
        Application->Terminate();
}

// ---- Test taking ----

void TfrmMain::LoadOptionCaptions() {
    Table* questions = DM->tblMain;
    for (int i = 0; i < 4; ++i)
        SetOptionCaption(i, questions->Fields(3 + i).Text());
    m_captionsLoaded = true;
}

void TfrmMain::FollowCurrentQuestion() {
    // Once loaded, the option captions show the options of the current question, however the
    // cursor got there; the marks stay as they are.
    if (!m_captionsLoaded || !DM)
        return;
    Table* questions = DM->tblMain;
    if (!questions->Active() || questions->FieldCount() <= 6)
        return;
    Guarded([&] {
        for (int i = 0; i < 4; ++i)
            SetOptionCaption(i, questions->Fields(3 + i).Text());
    });
}

// Each pass over the questions is one durable commit (see TransactionScope).
void TfrmMain::FormActivate() {
    Table* questions = DM->tblMain;
    {
        TransactionScope pass(questions);
        questions->First();
        while (!questions->Eof()) {
            questions->Edit();
            questions->FieldByName(kAnswer).SetText(QString());
            questions->Next();
        }
        pass.Commit();
    }
    {
        TransactionScope pass(questions);
        questions->First();
        while (!questions->Eof()) {
            questions->Edit();
            questions->FieldByName(kScore).SetText(QString());
            questions->Next();
        }
        pass.Commit();
    }
    questions->First();
}

void TfrmMain::btn2Click() {
    if (edt2->text().isEmpty()) {
        ShowMessage(QStringLiteral("ВВЕДИТЕ СВОЕ ИМЯ!"));
        edt2->setFocus();
    }
    if (!edt2->text().isEmpty() && dblkcbb1->Text().isEmpty()) {
        ShowMessage(QStringLiteral("УКАЖИТЕ ГРУППУ!"));
        dblkcbb1->setFocus();
    }
    if (!dblkcbb1->Text().isEmpty() && !edt2->text().isEmpty()) {
        Table* questions = DM->tblMain;
        // A test without questions cannot be taken.
        if (questions->Active() && questions->IsEmpty()) {
            ShowMessage(QStringLiteral("В БАЗЕ НЕТ ВОПРОСОВ!"));
            return;
        }
        questions->First();
        dbtxt1->SetDataField(kHeading);
        dbtxt2->SetDataField(kQuestion);
        LoadOptionCaptions();
        btn2->setEnabled(false);
        btn1->setEnabled(true);
        m_run = {QUuid::createUuid(), QDateTime::currentDateTime()};
    }
}

void TfrmMain::btn6Click() {
    DM->tblMain->Prior();
    LoadOptionCaptions();
}

void TfrmMain::btn7Click() {
    DM->tblMain->Next();
    LoadOptionCaptions();
}

void TfrmMain::btn1Click() {
    Table* questions = DM->tblMain;
    // With no question there is nothing to answer, and no record may be added.
    if (!(questions->Active() && questions->IsEmpty())) {
        questions->Edit();
        for (int i = 0; i < 4; ++i) {
            if (OptionButton(i)->isChecked()) {
                questions->Edit();
                questions->FieldByName(kAnswer).SetText(OptionCaption(i));
                questions->Post();
                questions->Refresh();
            }
        }
    }
    for (int i = 0; i < 4; ++i)
        Uncheck(OptionButton(i));
}

void TfrmMain::btn5Click() {
    edt2->clear();
    Table* questions = DM->tblMain;
    TransactionScope pass(questions);
    questions->First();
    while (!questions->Eof()) {
        questions->Edit();
        questions->FieldByName(kAnswer).Clear();
        questions->FieldByName(kScore).Clear();
        questions->Next();
    }
    pass.Commit();
    questions->First();
}

// ---- Scoring ----

void TfrmMain::btn3Click() {
    btn1->setEnabled(false);
    Table* questions = DM->tblMain;
    // Grading: 1 where the answer equals the correct answer exactly, else 0.
    {
        TransactionScope pass(questions);
        questions->First();
        while (!questions->Eof()) {
            questions->Edit();
            const QString answer = questions->FieldByName(kAnswer).Text();
            const QString correct = questions->FieldByName(kCorrect).Text();
            questions->FieldByName(kScore).SetAsInteger(answer == correct ? 1 : 0);
            questions->Next();
        }
        pass.Commit();
    }
    // Summing: ten times the number of correct answers (the divisor is always 10).
    double sum = 0;
    questions->First();
    while (!questions->Eof()) {
        sum += double(questions->FieldByName(kScore).AsInteger());
        questions->Next();
    }
    edt1->setText(FloatToStr((sum / 10) * 100));
    if (OnResultShown && !m_run.id.isNull())
        OnResultShown(m_run);
}

// ---- Report ----

void TfrmMain::btn4Click() {
    BuildReport(DM->tblMain,
                ReportInputs{[this] { return edt2->text(); }, [this] { return dblkcbb1->Text(); },
                             [this] { return edt1->text(); }});
}
