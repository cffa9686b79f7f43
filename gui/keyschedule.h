#pragma once
// A keyword's schedule in the window: the line on its panel ("每天 09:00 · 下次 12-16 09:00")
// with the button that opens the dialog setting it, and that dialog.
#include "schedulerule.h"

#include <QDialog>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QSpinBox;
class QTimeEdit;
class QToolButton;

// The rule as a person reads it: 每天 09:00, 每周一 09:00, 每 6 小时.
QString ScheduleRuleText(const TScheduleRule &rule);

class TKeyScheduleRow : public QWidget
{
    Q_OBJECT
public:
    explicit TKeyScheduleRow(QWidget *parent = nullptr);
    // The keyword's rule and its next time; none: no schedule.
    void Show(const std::optional<TScheduleRule> &rule, const QDateTime &next);
    QString Text() const;
    std::optional<TScheduleRule> Rule() const { return m_rule; }
    QToolButton *Button() const { return m_button; }

Q_SIGNALS:
    void EditRequested();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    QLabel *m_text;
    QToolButton *m_button;
    std::optional<TScheduleRule> m_rule;
};

class TScheduleDialog : public QDialog
{
    Q_OBJECT
public:
    TScheduleDialog(const QString &key, const std::optional<TScheduleRule> &rule,
                    QWidget *parent = nullptr);
    // What the person chose; none: no schedule.
    std::optional<TScheduleRule> Rule() const;

    QComboBox *kind;  // 不定时, 每天, 每周, 每隔
    QComboBox *day;   // 周一..周日
    QTimeEdit *time;
    QSpinBox *hours;

private:
    void UpdateControls();
};
