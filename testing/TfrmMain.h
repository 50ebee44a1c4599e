#pragma once

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QUuid>

#include <functional>

class DBGrid;
class DBLookupComboBox;
class DBText;

// One test run as the main window knows it: set by a successful start, empty before.
struct TestRun {
    QUuid id;
    QDateTime started;
};

// The main window: the student's name and group, the questions with their four options, the
// answers, the result and the report; the menu bar reaches the group window, the two documents
// and the exit.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* owner = nullptr);
    ~TfrmMain() override;

    // The controls, in the order of the window's definition.
    DBText* dbtxt1;
    DBText* dbtxt2;
    QLabel* lbl1;
    QLabel* lbl2;
    QLabel* lbl3;
    QRadioButton* rb1;
    QRadioButton* rb2;
    QRadioButton* rb3;
    QRadioButton* rb4;
    QPushButton* btn1;
    QPushButton* btn2;
    QPushButton* btn3;
    DBGrid* dbgrd2;
    QLineEdit* edt1;
    QPushButton* btn4;
    QLineEdit* edt2;
    DBLookupComboBox* dblkcbb1;
    QPushButton* btn5;
    QPushButton* btn6;
    QPushButton* btn7;
    // The menu bar mm1 and its items, left to right: N4, N1, N2, N3.
    QMenuBar* mm1;
    QAction* N4;
    QAction* N1;
    QAction* N2;
    QAction* N3;

    // Clearing: empties the answer and the score of every question (runs once, at the first
    // activation of the window).
    void FormActivate();
    // Start: checks name and group, shows the first question, enables answering.
    void btn2Click();
    // Previous and next question.
    void btn6Click();
    void btn7Click();
    // Accept answer: stores the marked option in the current question.
    void btn1Click();
    // Reset: empties the name and every answer and score.
    void btn5Click();
    // Result: grades every question and shows ten times the number of correct answers.
    void btn3Click();
    // Report: builds the spreadsheet report of the attempt.
    void btn4Click();

    // Called by the result, after the score is shown, when a test run has started. The program
    // sets it; the window does not know what it does.
    std::function<void(const TestRun&)> OnResultShown;
    const TestRun& Run() const { return m_run; }

    bool Activated() const { return m_activated; }
    // The four option buttons, in order.
    QRadioButton* OptionButton(int index) const;
    // An option's caption: the text of its field, which the button shows as it stands ("&"
    // included) and which accepting it stores.
    void SetOptionCaption(int index, const QString& text);
    QString OptionCaption(int index) const;
    // The controls in tab order (a control that is disabled, or an option that is not marked,
    // is passed over). The user guide states this order.
    QList<QWidget*> TabOrder() const;
    // The same order as the user guide names the controls ("«НАЧАТЬ ТЕСТИРОВАНИЕ»", "таблица
    // вопросов", ...; the four options are one entry).
    QStringList TabOrderNames() const;
    // The question as a screen reader says it: the heading and the text on screen.
    QString SpokenQuestion() const;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void SetTabOrder();
    void BindDataSources();
    void LoadOptionCaptions();
    void SetOptionCaptions();
    void AddOptionKeys();
    void FollowCurrentQuestion();

    // Read by a screen reader as the label of the options when the focus comes to them from
    // elsewhere: the question they answer. Never shown.
    QLabel* m_optionsLabel[4] = {};
    bool m_activated = false;
    bool m_captionsLoaded = false;
    TestRun m_run;
};

// The single instance, set once at start-up.
extern TfrmMain* frmMain;
