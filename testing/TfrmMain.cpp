#include "TfrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShortcut>

#include "Accessibility.h"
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

// Alt+1 to Alt+4 mark an option, however quickly the keys go down and up: the digit may come
// before Alt or be let go after it. A digit pressed with Alt is never typed, and an Alt that
// marked an option never opens the menu bar when it is let go (the menu bar takes an Alt pressed
// and released alone as the key that opens it).
class OptionKeys : public QObject {
public:
    OptionKeys(QWidget* window, std::function<void(int)> mark)
        : QObject(window), m_window(window), m_mark(std::move(mark)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != m_window || !m_window->isActiveWindow())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool press = event->type() == QEvent::KeyPress;
        const int digit = key->key() >= Qt::Key_1 && key->key() <= Qt::Key_4
                              ? key->key() - Qt::Key_1
                              : -1;
        if (key->key() == Qt::Key_Alt) {
            if (key->isAutoRepeat())
                return false;
            m_altDown = press;
            if (press && m_heldDigit >= 0) {
                Mark(m_heldDigit);  // the digit went down first
                return false;
            }
            if (!press && m_altUsed) {
                m_altUsed = false;
                return true;  // not a lone Alt: the menu bar stays closed
            }
            return false;
        }
        if (digit < 0)
            return false;
        if (!press) {
            if (m_heldDigit == digit)
                m_heldDigit = -1;
            return m_altDown || key->modifiers().testFlag(Qt::AltModifier);
        }
        if (!key->isAutoRepeat())
            m_heldDigit = digit;
        if (!m_altDown && !key->modifiers().testFlag(Qt::AltModifier))
            return false;
        if (!key->isAutoRepeat())
            Mark(digit);
        return true;
    }

private:
    void Mark(int digit) {
        m_altUsed = true;
        m_mark(digit);
        // The menu bar, watching every event of the application while Alt is down, forgets the
        // Alt when the focus moves anywhere; tell it so even when the option had the focus
        // already. (Letting Alt go is then eaten above as well.)
        QFocusEvent forget(QEvent::FocusOut, Qt::ShortcutFocusReason);
        QCoreApplication::sendEvent(this, &forget);
    }

    QWidget* m_window;
    std::function<void(int)> m_mark;
    bool m_altDown = false;
    bool m_altUsed = false;
    int m_heldDigit = -1;
};

// Joins the heading and the text of a question as two sentences.
QString TwoSentences(QString first, const QString& second) {
    if (first.isEmpty() || second.isEmpty())
        return first + second;
    static const QString stops = QStringLiteral(".!?:;");
    if (!stops.contains(first.back()))
        first += QLatin1Char('.');
    return first + QLatin1Char(' ') + second;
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
        // The label it reads first when the focus comes to the options: the question.
        auto* question = new QLabel(client);
        question->setObjectName(QString::fromLatin1(name) + QStringLiteral("Question"));
        question->setTextFormat(Qt::PlainText);
        question->setBuddy(r);
        question->setAccessibleDescription(QStringLiteral("Вопрос, на который отвечают варианты"));
        question->hide();
        m_optionsLabel[number - 1] = question;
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
    dbgrd2->SetColumns({{kHeading, QStringLiteral("Заголовок"), kQuestion},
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
    // Reached by keys, the name and the score fields are said with their text, once.
    for (QLineEdit* field : {edt2, edt1})
        KeepTextUnselectedOnFocus(field);
    dblkcbb1 = new DBLookupComboBox(client);
    place(dblkcbb1, "dblkcbb1", 764, 31, 122, 31);
    dblkcbb1->SetListField(QStringLiteral("Группа"));
    btn5 = button("btn5", 621, 523, 240, 32, QStringLiteral("СБРОС"));
    btn6 = button("btn6", 50, 459, 240, 38, QStringLiteral("ПРЕДЫДУЩИЙ"));
    btn7 = button("btn7", 619, 459, 240, 38, QStringLiteral("СЛЕДУЮЩИЙ"));
    lbl1->setBuddy(edt2);
    lbl2->setBuddy(dblkcbb1);
    lbl3->setBuddy(edt1);
    AddOptionKeys();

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
    OneMenuBarAltPerPress(this);
}

// The name and the group come just before the start button, so that Shift+Tab from it (where the
// focus is at start) reaches them at once.
QList<QWidget*> TfrmMain::TabOrder() const {
    return {rb1,  rb2,  rb3,    rb4,  btn1, edt2, dblkcbb1, btn2,
            btn3, dbgrd2, edt1, btn4, btn5, btn6, btn7};
}

QStringList TfrmMain::TabOrderNames() const {
    auto quoted = [](const QString& text) { return QStringLiteral("«%1»").arg(text); };
    QStringList names;
    for (QWidget* control : TabOrder()) {
        QString name;
        if (qobject_cast<QRadioButton*>(control))
            name = QStringLiteral("отмеченный вариант ответа");
        else if (auto* button = qobject_cast<QPushButton*>(control))
            name = quoted(button->text());
        else if (control == edt2)
            name = QStringLiteral("поле ") + quoted(lbl1->text());
        else if (control == dblkcbb1)
            name = QStringLiteral("список ") + quoted(lbl2->text());
        else if (control == edt1)
            name = QStringLiteral("поле ") + quoted(lbl3->text());
        else if (control == dbgrd2)
            name = QStringLiteral("таблица вопросов");
        if (names.isEmpty() || names.back() != name)
            names << name;
    }
    return names;
}

void TfrmMain::SetTabOrder() {
    const QList<QWidget*> order = TabOrder();
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    // At the first showing the focus is on the start button, not on the first control in order.
    btn2->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::AddOptionKeys() {
    new OptionKeys(this, [this](int index) {
        QRadioButton* option = OptionButton(index);
        if (!option->isEnabled())
            return;
        option->setChecked(true);
        option->setFocus(Qt::ShortcutFocusReason);
    });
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

QString TfrmMain::SpokenQuestion() const {
    return TwoSentences(dbtxt1->DisplayText(), dbtxt2->DisplayText());
}

void TfrmMain::LoadOptionCaptions() {
    SetOptionCaptions();
    m_captionsLoaded = true;
}

// The captions from the current question, and the question the options answer for a screen
// reader (with "&" shown as itself: the label is never a mnemonic).
void TfrmMain::SetOptionCaptions() {
    Table* questions = DM->tblMain;
    for (int i = 0; i < 4; ++i)
        SetOptionCaption(i, questions->Fields(3 + i).Text());
    const QString question = SpokenQuestion();
    for (QLabel* label : m_optionsLabel)
        label->setText(QString(question).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TfrmMain::FollowCurrentQuestion() {
    // Once loaded, the option captions show the options of the current question, however the
    // cursor got there; the marks stay as they are.
    if (!m_captionsLoaded || !DM)
        return;
    Table* questions = DM->tblMain;
    if (!questions->Active() || questions->FieldCount() <= 6)
        return;
    Guarded([&] { SetOptionCaptions(); });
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
        // The student answers next: the focus goes to the first option, where a screen reader
        // reads the question (the options' label) and the option. It moves before the start
        // button is disabled, which would pass it on to the next control in order.
        btn1->setEnabled(true);
        rb1->setFocus(Qt::OtherFocusReason);
        btn2->setEnabled(false);
        m_run = {QUuid::createUuid(), QDateTime::currentDateTime()};
    }
}

void TfrmMain::btn6Click() {
    DM->tblMain->Prior();
    LoadOptionCaptions();
    Announce(SpokenQuestion());
}

void TfrmMain::btn7Click() {
    DM->tblMain->Next();
    LoadOptionCaptions();
    Announce(SpokenQuestion());
}

void TfrmMain::btn1Click() {
    Table* questions = DM->tblMain;
    QString taken;
    bool written = false;
    // With no question there is nothing to answer, and no record may be added.
    if (!(questions->Active() && questions->IsEmpty())) {
        questions->Edit();
        for (int i = 0; i < 4; ++i) {
            if (OptionButton(i)->isChecked()) {
                questions->Edit();
                questions->FieldByName(kAnswer).SetText(OptionCaption(i));
                questions->Post();
                questions->Refresh();
                taken = OptionCaption(i);
                written = true;
            }
        }
    }
    for (int i = 0; i < 4; ++i)
        Uncheck(OptionButton(i));
    Announce(written ? QStringLiteral("Ответ «%1» принят").arg(taken)
                     : QStringLiteral("Вариант не отмечен, ответ не записан"));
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
    Announce(QStringLiteral("Имя, ответы и баллы стёрты"));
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
    Announce(QStringLiteral("Результат: %1").arg(edt1->text()));
    if (OnResultShown && !m_run.id.isNull())
        OnResultShown(m_run);
}

// ---- Report ----

void TfrmMain::btn4Click() {
    BuildReport(DM->tblMain,
                ReportInputs{[this] { return edt2->text(); }, [this] { return dblkcbb1->Text(); },
                             [this] { return edt1->text(); }});
}
