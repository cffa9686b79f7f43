#include "fmtbmain.h"

#include "collectsession.h"
#include "datastore.h"
#include "fmkeys.h"
#include "keyschedule.h"
#include "schedulenotices.h"
#include "windowschedule.h"

// The window's side of the schedules: due keywords start as refreshes through SearchWork,
// the time-out at a wall stops them as the panel's stop button does, and a notification's
// click opens the keyword's 变化 tab.
void Tfmtbmain::StartSchedule()
{
    m_schedule = new TWindowSchedule(
        {[this] { return m_store ? m_store->Data() : nullptr; },
         [this] { return m_store && m_store->IsWriter(); },
         [this](const QString &k) {
             const Tfmkeys *f = FindKeyFrameByName(k);
             return f && f->IsCollecting();
         },
         [this](const QString &k) { SearchWork(k, true); },
         [this](const QString &k) {
             if (Tfmkeys *f = FindKeyFrameByName(k); f && f->Session()) {
                 f->Session()->Stop();
                 f->SetSession(nullptr);
             }
         }},
        this);
    m_schedule->Attach(m_wall, m_tray);
    connect(m_schedule, &TWindowSchedule::ChangesRequested, this,
            [this](qint32 tid, qint32 from, qint32 to) {
                ShowMainForm();
                if (Tfmkeys *f = FindKeyFrame(tid)) {
                    f->lblkeysClick();
                    OpenChangesTab(m_list, from, to);
                }
            });
    connect(m_schedule, &TWindowSchedule::Checked, this, [this] {
        QList<std::pair<TKeyScheduleRow *, qint32>> rows;
        for (Tfmkeys *f : std::as_const(m_frames))
            rows.append({f->scheduleRow, f->KeyID});
        m_schedule->ShowOn(rows);
    });
}
