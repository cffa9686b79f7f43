/*
 * Words a repeat rule in Chinese, shows it with its next time on a small row, and edits it in a
 * dialog. The row keeps the last rule passed to Show and only signals when its button is clicked;
 * it opens no dialog itself. The dialog is filled from a rule when built and hands the choice back
 * through Rule(). The items of its kind box must stay in the enum's order, because the index is
 * converted to the kind and back.
 */
#include "keyschedule.h"

#include "standardicon.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Monday first: a rule's day, 1 to 7, is this index plus one.
const char16_t *const kDays[] = {u"一", u"二", u"三", u"四", u"五", u"六", u"日"};

QString Clock(int minute)
{
    // Counts from midnight, each part padded to two digits: 545 gives 9 and 5, shown as 09:05.
    return u"%1:%2"_s.arg(minute / 60, 2, 10, QChar(u'0')).arg(minute % 60, 2, 10, QChar(u'0'));
}

} // namespace

QString ScheduleRuleText(const TScheduleRule &rule)
{
    switch (rule.kind) {
    case TScheduleRule::Daily:
        return u"每天 "_s + Clock(rule.minute);
    case TScheduleRule::Weekly:
        // The bound keeps a day outside 1 to 7 from reading past kDays: 0 shows as Monday, 9 as
        // Sunday.
        return u"每周%1 %2"_s.arg(QString::fromUtf16(kDays[qBound(1, rule.day, 7) - 1]),
                                  Clock(rule.minute));
    case TScheduleRule::Every:
        return u"每 %1 小时"_s.arg(rule.hours);
    }
    return {};
}

TKeyScheduleRow::TKeyScheduleRow(QWidget *parent) : QWidget(parent)
{
    m_text = new QLabel(this);
    m_text->setObjectName(u"lblschedule"_s);
    m_text->setTextFormat(Qt::PlainText);
    QPalette p = m_text->palette();
    p.setColor(QPalette::WindowText, Qt::gray);
    m_text->setPalette(p);
    m_button = new QToolButton(this);
    m_button->setObjectName(u"btnschedule"_s);
    m_button->setAutoRaise(true);
    m_button->setToolTip(u"定时重新采集"_s);
    m_button->setIcon(StandardIcon(style(), QStyle::SP_FileDialogDetailedView));
    m_button->setFocusPolicy(Qt::ClickFocus);
    connect(m_button, &QToolButton::clicked, this, &TKeyScheduleRow::EditRequested);
    Show(std::nullopt, {});
}

void TKeyScheduleRow::Show(const std::optional<TScheduleRule> &rule, const QDateTime &next)
{
    m_rule = rule;
    m_text->setText(rule ? u"%1 · 下次 %2"_s.arg(ScheduleRuleText(*rule),
                                                 next.toLocalTime().toString(u"MM-dd HH:mm"_s))
                         : u"未定时"_s);
}

QString TKeyScheduleRow::Text() const { return m_text->text(); }

void TKeyScheduleRow::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // At width 200 the button starts at 180 and the text ends at 178. The minimum of 20 keeps the
    // label's width positive on a very narrow row.
    m_button->setGeometry(width() - 20, 0, 20, 20);
    m_text->setGeometry(0, 2, qMax(20, width() - 22), 16);
}

TScheduleDialog::TScheduleDialog(const QString &key, const std::optional<TScheduleRule> &rule,
                                 QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(u"定时重新采集"_s);
    auto *form = new QFormLayout(this);
    auto *name = new QLabel(key, this);
    name->setTextFormat(Qt::PlainText); // the keyword is the person's text
    form->addRow(u"关键词："_s, name);
    kind = new QComboBox(this);
    kind->addItems({u"不定时"_s, u"每天"_s, u"每周"_s, u"每隔几小时"_s});
    form->addRow(u"重新采集："_s, kind);
    day = new QComboBox(this);
    for (const char16_t *d : kDays)
        day->addItem(u"周"_s + QString::fromUtf16(d));
    form->addRow(u"星期："_s, day);
    time = new QTimeEdit(QTime(9, 0), this);
    time->setDisplayFormat(u"HH:mm"_s);
    form->addRow(u"时间："_s, time);
    hours = new QSpinBox(this);
    hours->setRange(1, 8760);
    hours->setValue(6);
    hours->setSuffix(u" 小时"_s);
    form->addRow(u"间隔："_s, hours);
    auto *note = new QLabel(u"按本机时间；错过的时间（电脑关机或未运行）在下次启动时补采一次。"_s, this);
    note->setWordWrap(true);
    form->addRow(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (rule) {
        // Item 0 is 不定时, so each kind sits one place further on; Rule() takes the one off again.
        kind->setCurrentIndex(int(rule->kind) + 1);
        day->setCurrentIndex(qBound(1, rule->day, 7) - 1);
        time->setTime(QTime(rule->minute / 60, rule->minute % 60));
        if (rule->kind == TScheduleRule::Every)
            hours->setValue(rule->hours);
    }
    // Connected after the presets, so filling the box does not trigger it; the direct call sets
    // the first state, with or without a rule.
    connect(kind, &QComboBox::currentIndexChanged, this, &TScheduleDialog::UpdateControls);
    UpdateControls();
}

void TScheduleDialog::UpdateControls()
{
    // Disabled boxes keep their values, so switching the kind back and forth loses nothing.
    const int k = kind->currentIndex();
    day->setEnabled(k == 2);
    time->setEnabled(k == 1 || k == 2);
    hours->setEnabled(k == 3);
}

std::optional<TScheduleRule> TScheduleDialog::Rule() const
{
    // Also covers -1, the index of a box with nothing selected.
    if (kind->currentIndex() <= 0)
        return std::nullopt;
    TScheduleRule r;
    r.kind = TScheduleRule::Kind(kind->currentIndex() - 1);
    // Only what the kind uses, so that the rule compares as it reads back from the store.
    if (r.kind == TScheduleRule::Every)
        r.hours = hours->value();
    else
        r.minute = time->time().hour() * 60 + time->time().minute();
    // 周三 at 18:30 comes out as day 3 and minute 1110.
    if (r.kind == TScheduleRule::Weekly)
        r.day = day->currentIndex() + 1;
    return r;
}
