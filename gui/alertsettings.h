#pragma once
// 提醒设置: the alerts' thresholds (stored in the database, as `alerts --settings` stores them)
// and the webhook (webhook.json in the data folder, owner-only). The address and the secret
// hold the robot's token: they are never shown back, only whether one is set; a field left
// empty keeps what is stored. 测试 posts the test message to what is entered on a thread of
// its own, so the window keeps answering while the robot is slow.
#include "alertstore.h"
#include "webhook.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TDataManager;

class TAlertSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // Reads the thresholds from dm and the webhook from its file now.
    TAlertSettingsDialog(TDataManager &dm, QWidget *parent = nullptr);

    // Stores what the dialog holds (确定 does this, then closes). False with the cause shown
    // in lblerror.
    bool Save();
    // Posts the test message to the webhook the dialog holds; TestDone follows.
    void Test();

    QSpinBox *spntop, *spnplace;
    QDoubleSpinBox *spnsales, *spngoodrate;
    QComboBox *cmbkind; // data: the kind, empty for none
    QLineEdit *edturl, *edtsecret;
    QLabel *lblurlset, *lblsecretset; // whether one is stored
    QCheckBox *chknosecret;           // remove the stored secret
    QPushButton *btntest;
    QLabel *lbltest; // the test's outcome
    QLabel *lblerror;
    QDialogButtonBox *buttons;

Q_SIGNALS:
    void TestDone(bool delivered, const QString &why);

private:
    // The webhook as 确定 would store it: none for 无; else why it cannot be used.
    std::optional<TWebhookSettings> Pending(QString *why) const;
    void ShowStored();

    TDataManager &m_dm;
    TAlertThresholds m_loaded;
    TAlertThresholds m_shown; // as the spin boxes first showed m_loaded
    std::optional<TWebhookSettings> m_hook;
    bool m_testing = false;
};
