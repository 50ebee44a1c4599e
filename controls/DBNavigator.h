#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <array>

#include "DataSource.h"
#include "Table.h"

// A bar of ten buttons that work the record cursor of a data source: First, Prior, Next, Last,
// Insert, Delete (after a confirmation), Edit, Post, Cancel and Refresh. Each button is enabled
// only while its operation makes sense, and the states follow every move, change of state and
// change of data of the table. Prior and Next repeat while held down. The bar never takes the
// keyboard focus; the buttons carry hint texts as tool tips, which are never shown.
class DBNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };
    static constexpr int kButtonCount = 10;
    // First repeat of a held Prior or Next, then the pause between repeats, in milliseconds.
    static constexpr int kRepeatDelay = 400;
    static constexpr int kRepeatInterval = 100;

    explicit DBNavigator(QWidget* parent = nullptr);

    // nullptr: every button is disabled.
    void SetDataSource(DataSource* source);
    DataSource* GetDataSource() const { return m_source; }

    QToolButton* ButtonAt(Button button) const { return m_buttons[size_t(button)]; }
    static QString ButtonName(Button button);
    static QString HintText(Button button);
    // What a screen reader calls the button: what it does.
    static QString AccessibleName(Button button);

    // Runs a button's operation, as a click does.
    void Click(Button button);
    // Brings the enabled state of every button up to date.
    void UpdateButtons();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayOutButtons();

    std::array<QToolButton*, kButtonCount> m_buttons{};
    QPointer<DataSource> m_source;
    QPointer<Table> m_table;
};
