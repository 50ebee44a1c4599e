#pragma once

#include <QPointer>
#include <QWidget>

class DataSource;

// A data-aware text: shows the display text of one column of the current record of its data
// source's table, again whenever that record or value changes. It keeps its size and clips
// what does not fit; "&" is an ordinary character. It never takes the focus.
class DBText : public QWidget {
    Q_OBJECT
public:
    explicit DBText(QWidget* parent = nullptr);

    void SetDataSource(DataSource* source);
    DataSource* GetDataSource() const { return m_source; }
    // Chooses the column by name; fails with "<name>: Field '<field>' not found" when the open
    // table has no such column. An empty name shows nothing.
    void SetDataField(const QString& fieldName);
    QString DataField() const { return m_field; }
    void SetWordWrap(bool wrap);
    bool WordWrap() const { return m_wordWrap; }

    // What it shows now.
    QString DisplayText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void CheckField() const;
    // Shows the current text again, and tells a screen reader when it is a new one.
    void Changed();

    QPointer<DataSource> m_source;
    QString m_field;
    bool m_wordWrap = false;
    QString m_shown;  // the text a screen reader was last told
};
