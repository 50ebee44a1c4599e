#pragma once

#include <QWidget>

#include "DBGrid.h"
#include "DBNavigator.h"

// The group reference window: the list of study groups (table "Gruppa"), editable in a grid,
// with a navigator bar; both work the group table's shared cursor through DM.dsGruppa. It is
// shown modally and has no buttons of its own: its close box ends the modal display. Closing it
// neither stores nor drops a record still being edited; that record is there at the next
// showing.
class TfrmSprav : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSprav(QWidget* owner = nullptr);
    ~TfrmSprav() override;

    // What ShowModal returns when the window was closed with its close box.
    static constexpr int kClosedResult = 2;

    // Shows the window modally over the application and returns when it is closed.
    int ShowModal();

    DBGrid* dbgrd1;
    DBNavigator* dbnvgr1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void AddKeys();
    void SayNewRows(class Table* groups);

    class QEventLoop* m_modalLoop = nullptr;
};

// The single instance, set once at start-up.
extern TfrmSprav* frmSprav;
