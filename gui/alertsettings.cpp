/*
 * Lets a person edit the alert thresholds and one webhook, and writes each to its store only if it
 * changed. The constructor fills the widgets from the database and the webhook file and keeps what
 * it read in m_loaded, m_shown and m_hook, against which Save compares. Save and Test both take
 * the webhook from Pending, so a test posts the settings a save would store. The post runs on its
 * own thread; its finished signal brings the outcome back to the dialog, which then emits
 * TestDone.
 */
#include "alertsettings.h"

#include "datamanager.h"
#include "runalerts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The fixed text format matters because some of these labels show error causes from elsewhere: by
// default Qt guesses the format and could render such a text as markup.
QLabel *PlainLabel(QWidget *parent, const QString &name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// A spin box shows a stored value rounded to its decimals; a value the person did not touch
// keeps the stored one, so that opening and confirming the dialog changes nothing.
template <typename T> T Kept(T now, T shown, T stored)
{
    // A stored good rate of 2.346 is shown as 2.35: untouched it gives 2.346 back, changed to 3 it
    // gives 3. Comparing doubles exactly works here because now and shown are both read from the
    // same box.
    return now == shown ? stored : now;
}

} // namespace

TAlertSettingsDialog::TAlertSettingsDialog(TDataManager &dm, QWidget *parent)
    : QDialog(parent), m_dm(dm)
{
    setObjectName(u"fmalertsettings"_s);
    setWindowTitle(u"提醒设置"_s);
    auto *root = new QVBoxLayout(this);

    // The ranges `alerts --settings` accepts.
    auto *limits = new QGroupBox(u"提醒阈值"_s, this);
    auto *form = new QFormLayout(limits);
    spntop = new QSpinBox(limits);
    spntop->setObjectName(u"spntop"_s);
    spntop->setRange(0, 10000);
    spntop->setPrefix(u"前 "_s);
    spntop->setSuffix(u" 名"_s);
    form->addRow(u"新进入："_s, spntop);
    spnplace = new QSpinBox(limits);
    spnplace->setObjectName(u"spnplace"_s);
    spnplace->setRange(0, 10000);
    spnplace->setSuffix(u" 名或更多"_s);
    form->addRow(u"关注店铺排名变动："_s, spnplace);
    spnsales = new QDoubleSpinBox(limits);
    spnsales->setObjectName(u"spnsales"_s);
    spnsales->setRange(0, 100000);
    spnsales->setDecimals(1);
    spnsales->setSuffix(u" % 或更多"_s);
    form->addRow(u"关注店铺销量变化："_s, spnsales);
    spngoodrate = new QDoubleSpinBox(limits);
    spngoodrate->setObjectName(u"spngoodrate"_s);
    spngoodrate->setRange(0, 100);
    spngoodrate->setDecimals(2);
    spngoodrate->setSingleStep(0.1);
    spngoodrate->setSuffix(u" 个百分点或更多"_s);
    form->addRow(u"关注店铺好评率下降："_s, spngoodrate);
    root->addWidget(limits);

    auto *hook = new QGroupBox(u"Webhook（群机器人）"_s, this);
    auto *hform = new QFormLayout(hook);
    cmbkind = new QComboBox(hook);
    cmbkind->setObjectName(u"cmbkind"_s);
    // The item data, not the label, is what Pending reads; the empty data here is what makes it
    // return no webhook.
    cmbkind->addItem(u"无"_s, QString());
    cmbkind->addItem(u"通用 JSON"_s, u"generic"_s);
    cmbkind->addItem(u"钉钉"_s, u"dingtalk"_s);
    cmbkind->addItem(u"企业微信"_s, u"wecom"_s);
    cmbkind->addItem(u"飞书"_s, u"feishu"_s);
    hform->addRow(u"类型："_s, cmbkind);
    // The address and the secret carry the robot's token: typed blind, never shown back.
    edturl = new QLineEdit(hook);
    edturl->setObjectName(u"edturl"_s);
    edturl->setEchoMode(QLineEdit::Password);
    hform->addRow(u"地址："_s, edturl);
    lblurlset = PlainLabel(hook, u"lblurlset"_s);
    hform->addRow(QString(), lblurlset);
    edtsecret = new QLineEdit(hook);
    edtsecret->setObjectName(u"edtsecret"_s);
    edtsecret->setEchoMode(QLineEdit::Password);
    hform->addRow(u"签名密钥（可选）："_s, edtsecret);
    lblsecretset = PlainLabel(hook, u"lblsecretset"_s);
    chknosecret = new QCheckBox(u"删除已保存的密钥"_s, hook);
    chknosecret->setObjectName(u"chknosecret"_s);
    hform->addRow(QString(), lblsecretset);
    hform->addRow(QString(), chknosecret);
    btntest = new QPushButton(u"测试"_s, hook);
    btntest->setObjectName(u"btntest"_s);
    btntest->setToolTip(u"向上面的地址发送一条测试消息"_s);
    lbltest = PlainLabel(hook, u"lbltest"_s);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(btntest);
    testRow->addWidget(lbltest, 1);
    hform->addRow(QString(), testRow);
    root->addWidget(hook);

    lblerror = PlainLabel(this, u"lblerror"_s);
    lblerror->setStyleSheet(u"color: #c00000;"_s);
    root->addWidget(lblerror);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(u"确定"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"取消"_s);
    root->addWidget(buttons);

    try {
        // If the read throws, m_loaded stays as constructed and the boxes show that. Save then
        // writes no thresholds unless the person changes one.
        m_loaded = TAlertStore::Thresholds(m_dm);
    } catch (const TSQLiteError &e) {
        lblerror->setText(u"未能读取提醒阈值：%1"_s.arg(e.message()));
    }
    spntop->setValue(m_loaded.top);
    spnplace->setValue(m_loaded.place);
    spnsales->setValue(m_loaded.sales);
    spngoodrate->setValue(m_loaded.goodrate);
    // Read back from the boxes instead of copied from m_loaded, since setValue clamps to the range
    // and rounds to the decimals: a stored sales value of 12.34 reads back as 12.3, and that is
    // what Save must compare with.
    m_shown = {spntop->value(), spnplace->value(), spnsales->value(), spngoodrate->value()};
    m_hook = Webhook::Load();
    // findData gives -1 for a kind that is not in the list, and qMax turns that into row 0.
    cmbkind->setCurrentIndex(qMax(0, cmbkind->findData(m_hook ? m_hook->kind : QString())));
    ShowStored();

    // Each signal connected below reruns the whole rule, so their order does not matter. The
    // secret field is also off while the stored secret is marked for deletion, because Pending
    // ignores its text then.
    const auto enable = [this] {
        const bool on = !cmbkind->currentData().toString().isEmpty();
        edturl->setEnabled(on);
        edtsecret->setEnabled(on && !chknosecret->isChecked());
        chknosecret->setEnabled(on && m_hook && !m_hook->secret.isEmpty());
        btntest->setEnabled(on && !m_testing);
    };
    connect(cmbkind, &QComboBox::currentIndexChanged, this, enable);
    connect(chknosecret, &QCheckBox::toggled, this, enable);
    connect(this, &TAlertSettingsDialog::TestDone, this, enable);
    // The initial values were set before the signals were connected, so the first state has to be
    // applied by hand.
    enable();
    connect(btntest, &QPushButton::clicked, this, &TAlertSettingsDialog::Test);
    // The dialog closes only after a successful save; otherwise it stays open with the cause in
    // lblerror.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Relies on m_hook being up to date. The fields are emptied because Pending reads an empty field
// as keeping the stored value, and the box is unchecked so that one deletion does not carry over
// to the next save.
void TAlertSettingsDialog::ShowStored()
{
    lblurlset->setText(m_hook ? u"已保存一个地址（不显示）；留空则保留，填写则替换。"_s
                              : u"尚未设置 Webhook。"_s);
    const bool secret = m_hook && !m_hook->secret.isEmpty();
    lblsecretset->setText(secret ? u"已保存密钥（不显示）；留空则保留，填写则替换。"_s
                                 : u"未设置密钥：消息不签名。"_s);
    chknosecret->setChecked(false);
    edturl->clear();
    edtsecret->clear();
}

// An empty result has two meanings, told apart by why: an empty why stands for 无, a text for
// settings that cannot be used. Callers have to look at both. With an address stored, an empty
// address field and a new secret typed, the result is the stored address with the new secret.
std::optional<TWebhookSettings> TAlertSettingsDialog::Pending(QString *why) const
{
    why->clear();
    TWebhookSettings s;
    s.kind = cmbkind->currentData().toString();
    if (s.kind.isEmpty())
        return std::nullopt;
    s.url = edturl->text().trimmed();
    if (s.url.isEmpty() && m_hook)
        s.url = m_hook->url;
    // When the box is checked, s.secret stays empty, past both the typed text and the stored
    // secret.
    if (!chknosecret->isChecked()) {
        s.secret = edtsecret->text().trimmed();
        if (s.secret.isEmpty() && m_hook)
            s.secret = m_hook->secret;
    }
    if (s.url.isEmpty())
        *why = u"请填写 Webhook 地址。"_s;
    else if (!Webhook::Check(s).isEmpty())
        *why = u"Webhook 地址须以 http:// 或 https:// 开头。"_s;
    if (!why->isEmpty())
        return std::nullopt;
    return s;
}

// The webhook is checked before anything is written, so an unusable address leaves the thresholds
// unsaved too. The two stores are then written one after the other: a failure at the webhook does
// not undo the thresholds.
bool TAlertSettingsDialog::Save()
{
    lblerror->clear();
    QString why;
    const std::optional<TWebhookSettings> hook = Pending(&why);
    if (!why.isEmpty()) {
        lblerror->setText(why);
        return false;
    }
    TAlertThresholds t;
    t.top = Kept(spntop->value(), m_shown.top, m_loaded.top);
    t.place = Kept(spnplace->value(), m_shown.place, m_loaded.place);
    t.sales = Kept(spnsales->value(), m_shown.sales, m_loaded.sales);
    t.goodrate = Kept(spngoodrate->value(), m_shown.goodrate, m_loaded.goodrate);
    if (!(t == m_loaded)) {
        try {
            TAlertStore::SetThresholds(m_dm, t);
        } catch (const TSQLiteError &e) {
            lblerror->setText(u"未能保存提醒阈值：%1"_s.arg(e.message()));
            return false;
        }
        // Taken over at once, so that confirming again after a webhook failure, without further
        // edits, does not write the same thresholds twice.
        m_loaded = t;
    }
    // A first webhook also counts as different, as m_hook is then empty. With 无 chosen, the file
    // is removed only if a webhook had been loaded or saved before.
    if (hook && hook != m_hook) {
        if (!Webhook::Save(*hook, &why)) {
            lblerror->setText(u"未能保存 Webhook：%1"_s.arg(why));
            return false;
        }
    } else if (!hook && m_hook && !Webhook::Remove()) {
        lblerror->setText(u"未能删除 Webhook 设置文件。"_s);
        return false;
    }
    // Must come before ShowStored, which words its labels from m_hook.
    m_hook = hook;
    ShowStored();
    return true;
}

void TAlertSettingsDialog::Test()
{
    // The disabled button is not enough, since Test is public. A call made during a running post
    // is dropped and gets no TestDone of its own.
    if (m_testing)
        return;
    QString why;
    const std::optional<TWebhookSettings> hook = Pending(&why);
    if (!hook) {
        if (why.isEmpty())
            why = u"尚未设置 Webhook。"_s;
        lbltest->setText(why);
        Q_EMIT TestDone(false, why);
        return;
    }
    m_testing = true;
    btntest->setEnabled(false);
    lbltest->setText(u"正在发送测试消息…"_s);
    // The post waits up to its time-out: off this thread. The thread has no parent, so a
    // dialog closed meanwhile leaves it to end and delete itself.
    struct TOutcome
    {
        bool delivered = false;
        QString why;
    };
    // Shared by the thread's function and the finished handler, so it lives until both are done
    // with it, even if the dialog goes first. It needs no lock: the thread writes it before
    // finished is emitted, and the handler reads it afterwards.
    auto outcome = std::make_shared<TOutcome>();
    // Works on a copy of the settings and does not capture the dialog, which may be edited or
    // destroyed during the post.
    QThread *post = QThread::create(
        [s = *hook, outcome] { outcome->delivered = RunAlerts::TestWebhook(s, &outcome->why); });
    connect(post, &QThread::finished, post, &QObject::deleteLater);
    // Passing this as the context makes the handler run on the dialog's thread and drops the
    // connection when the dialog is destroyed.
    connect(post, &QThread::finished, this, [this, outcome] {
        // Cleared before TestDone is emitted, because the constructor's enable runs on that signal
        // and reads it to turn btntest on again.
        m_testing = false;
        lbltest->setText(outcome->delivered ? u"已送达。"_s : u"未送达：%1"_s.arg(outcome->why));
        Q_EMIT TestDone(outcome->delivered, outcome->why);
    });
    post->start();
}
