/*
 * Shows the text of one field of the current record. SetDataSource hooks the table's move, data,
 * reset, open and state signals to Changed, which repaints and tells a screen reader only when the
 * shown text differs from m_shown. DisplayText is read fresh at every paint. SetDataField stores
 * the name and repaints before it checks the name, so a missing field is still kept, shows empty
 * text and then throws.
 */
#include "DBText.h"

#include <QPainter>

#include "Accessibility.h"
#include "DataSource.h"
#include "Table.h"

DBText::DBText(QWidget* parent) : QWidget(parent) {
    // No focus and no mouse events: clicks pass through to whatever lies below.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    InstallControlAccessibility();
}

void DBText::Changed() {
    update();
    const QString shown = DisplayText();
    if (shown != m_shown) {
        m_shown = shown;
        NotifyNameChanged(this);
    }
}

void DBText::SetDataSource(DataSource* source) {
    // Drops every connection from the old table to this widget before following the new one.
    if (m_source && m_source->DataSet())
        disconnect(m_source->DataSet(), nullptr, this, nullptr);
    m_source = source;
    if (Table* table = source ? source->DataSet() : nullptr) {
        auto repaint = [this] { Changed(); };
        for (auto signal : {&Table::Scrolled, &Table::DataChanged, &Table::Reset,
                            &Table::ActiveChanged, &Table::StateChanged})
            connect(table, signal, this, repaint);
        connect(table, &Table::RecordChanged, this, repaint);
    }
    Changed();
}

void DBText::CheckField() const {
    Table* table = m_source ? m_source->DataSet() : nullptr;
    if (m_field.isEmpty() || !table || !table->Active())
        return;
    bool found = false;
    table->FindField(m_field, &found);
    if (!found)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(m_field), objectName());
}

void DBText::SetDataField(const QString& fieldName) {
    m_field = fieldName;
    Changed();
    CheckField();
}

void DBText::SetWordWrap(bool wrap) {
    m_wordWrap = wrap;
    update();
}

QString DBText::DisplayText() const {
    Table* table = m_source ? m_source->DataSet() : nullptr;
    if (m_field.isEmpty() || !table || !table->Active())
        return QString();
    bool found = false;
    const Field field = table->FindField(m_field, &found);
    return found ? field.Text() : QString();
}

void DBText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    int flags = Qt::AlignLeft | Qt::AlignTop;
    // Without wrapping the text stays on one line and is clipped at the right edge.
    flags |= m_wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    painter.drawText(rect(), flags, DisplayText());
}
