#pragma once

#include <QObject>

#include "Connection.h"
#include "DataSource.h"
#include "Table.h"

// The data module: the program's only way into the test database "Base.mdb" in the working
// folder. Built first, then Loaded() connects and opens both tables.
class TDM : public QObject {
    Q_OBJECT
public:
    explicit TDM(QObject* owner = nullptr);
    ~TDM() override;

    // Connects and opens the tables, in the order of the components. A failure is shown at once
    // and loading goes on with the next component; a table that failed stays closed.
    void Loaded();
    // At the end of the program: a changed record still being edited is stored (an error is
    // shown and the closing goes on), then the tables and the connection are closed.
    void Shutdown();

    Connection* con1;
    Table* tblMain;
    DataSource* dsMain;
    Table* tblGruppa;
    DataSource* dsGruppa;
};

// The single instance, set once at start-up.
extern TDM* DM;

// The database file's name, looked for in the working folder.
inline constexpr const char* kDatabaseFileName = "Base.mdb";
