#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>

class DataSource;
class QListWidget;
class Table;

// A drop-down list of the values of one column of a table (the list source), bound to no
// column of its own. Choosing a row makes its value the control's text and that record the
// table's current record; the open list works on the same cursor. With the list closed, Up and
// Down choose the previous or next row, Alt+Up/Alt+Down open and close the list, and typing
// searches the values by their beginning, ignoring case.
class DBLookupComboBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxListRows = 7;
    static constexpr int kSearchPauseMs = 2000;
    static constexpr int kMaxSearchLength = 32;

    explicit DBLookupComboBox(QWidget* parent = nullptr);
    ~DBLookupComboBox() override;

    void SetListSource(DataSource* source);
    DataSource* ListSource() const { return m_source; }
    void SetListField(const QString& field) { m_listField = field; }

    // The displayed text: the value of the chosen row, empty while none is chosen. It is not
    // refreshed when that record changes later.
    QString Text() const { return m_text; }
    QString SearchText() const { return m_search; }

    bool DroppedDown() const;
    void DropDown();
    void CloseUp(bool accept);
    QListWidget* ListView() const { return m_list; }

    // The clock behind the search pause, in milliseconds (a test may drive its own).
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    QSize sizeHint() const override;

signals:
    void TextChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Table* ListTable() const;
    void Settle();
    QStringList Values() const;
    int ChosenRow(const QStringList& values) const;
    void Choose(int row, const QStringList& values);
    void Search(const QString& typed);
    void ListRowChanged(int row);

    QPointer<DataSource> m_source;
    QString m_listField = QStringLiteral("Группа");
    QString m_text;
    QString m_search;
    qint64 m_lastKey = 0;
    std::function<qint64()> m_clock;
    QElapsedTimer m_elapsed;
    QWidget* m_popup;
    QListWidget* m_list;
    bool m_filling = false;
};
