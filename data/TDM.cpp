/*
 * Builds the data module's components in code: one connection to the database file, and two tables
 * that each have a data source. All of them are owned by the module and go with it. Loaded opens
 * the connection and then the tables. Shutdown stores any changed record still being edited and
 * then closes everything.
 */
#include "TDM.h"

TDM* DM = nullptr;

TDM::TDM(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("DM"));
    con1 = new Connection(this);
    con1->setObjectName(QStringLiteral("con1"));
    con1->FileName = QString::fromLatin1(kDatabaseFileName);

    tblMain = new Table(this);
    tblMain->setObjectName(QStringLiteral("tblMain"));
    tblMain->SetConnection(con1);
    tblMain->TableName = QStringLiteral("Main");

    dsMain = new DataSource(this);
    dsMain->setObjectName(QStringLiteral("dsMain"));
    dsMain->SetDataSet(tblMain);

    tblGruppa = new Table(this);
    tblGruppa->setObjectName(QStringLiteral("tblGruppa"));
    tblGruppa->SetConnection(con1);
    tblGruppa->TableName = QStringLiteral("Gruppa");

    dsGruppa = new DataSource(this);
    dsGruppa->setObjectName(QStringLiteral("dsGruppa"));
    dsGruppa->SetDataSet(tblGruppa);
}

TDM::~TDM() {
    // Clears the global pointer only if it still points at this instance.
    if (DM == this)
        DM = nullptr;
}

void TDM::Loaded() {
    // Each step runs in its own Guarded call, so a failed connect does not stop the tables from
    // trying; Table::Open connects again itself.
    Guarded([&] { con1->Open(); });
    Guarded([&] { tblMain->Open(); });
    Guarded([&] { tblGruppa->Open(); });
}

void TDM::Shutdown() {
    for (Table* table : {tblMain, tblGruppa}) {
        const bool editing =
            table->State() == DataSetState::Edit || table->State() == DataSetState::Insert;
        if (editing) {
            Guarded([&] {
                // UpdateRecord is emitted before Modified is read, so listeners can still write
                // pending input into the record.
                emit table->UpdateRecord();
                if (table->Modified())
                    table->Post();
            });
        }
        table->Close();
    }
    con1->Close();
}
