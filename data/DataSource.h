#pragma once

#include <QObject>

class Table;

// Links data-aware controls to a table: every control bound to the same data source shares the
// table's record cursor and hears of every move, edit, post and refresh.
class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* owner = nullptr) : QObject(owner) {}

    void SetDataSet(Table* table) { m_table = table; }
    Table* DataSet() const { return m_table; }
    // An editable control may start an edit by itself.
    bool AutoEdit = true;

private:
    Table* m_table = nullptr;
};
