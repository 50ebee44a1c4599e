#pragma once

#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <memory>

#include "Application.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "DBText.h"
#include "Dialogs.h"
#include "Modules.h"
#include "Opener.h"
#include "TDM.h"
#include "TestSupport.h"
#include "TfrmMain.h"

// The main window over a real temporary Base.mdb, built as the program builds it (the window,
// then the data module, whose loading resolves the window's references), shown and activated.
// Boxes and the desktop opener are intercepted.
struct MainWindowFixture {
    TempDatabase db;
    std::unique_ptr<TApplication> app;
    BoxInterceptor boxes;
    OpenerInterceptor opener;

    explicit MainWindowFixture(TempDatabase::Content content = TempDatabase::Sample,
                               const QString& setupSql = QString())
        : db(content) {
        if (!setupSql.isEmpty())
            db.Exec(setupSql);
        Modules::Reset();
        app = std::make_unique<TApplication>();
        app->SetExeName(QStringLiteral("/opt/orlivant/orlivant"));
        app->SetScreenSize(QSize(1920, 1080));
        app->CreateForm(frmMain);
        app->CreateForm(DM);
    }
    ~MainWindowFixture() { app.reset(); }

    bool Show() {
        frmMain->show();
        frmMain->activateWindow();
        return QTest::qWaitForWindowActive(frmMain);
    }

    TfrmMain* w() const { return frmMain; }

    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    // A click on the circle of an option.
    void Mark(int option) {
        QRadioButton* button = w()->OptionButton(option);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    void TypeName(const QString& name) { TypeText(w()->edt2, name); }
    void PickGroup(const QString& prefix) { TypeText(w()->dblkcbb1, prefix); }
    void Start(const QString& name = QStringLiteral("Иванов Иван"),
               const QString& group = QStringLiteral("ПКС")) {
        TypeName(name);
        PickGroup(group);
        Click(w()->btn2);
    }

    // The option of the current question whose caption is the correct answer, or -1.
    int CorrectOption() const {
        const QString correct = DM->tblMain->FieldByName(QStringLiteral("Правильный_ответ")).Text();
        for (int i = 0; i < 4; ++i)
            if (w()->OptionCaption(i) == correct)
                return i;
        return -1;
    }

    QVariant Stored(int key, const QString& column) const {
        return db.Scalar(
            QStringLiteral("SELECT \"%1\" FROM Main WHERE \"Код\" = %2").arg(column).arg(key));
    }
    std::vector<QVariant> Column(const QString& column) const {
        std::vector<QVariant> values;
        for (const auto& row :
             db.Query(QStringLiteral("SELECT \"%1\" FROM Main ORDER BY \"Код\"").arg(column)))
            values.push_back(row[0]);
        return values;
    }
    int CurrentKey() const { return int(DM->tblMain->Fields(0).AsInteger()); }
};
