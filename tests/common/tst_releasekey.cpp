// The release key built in: settings.cpp compiled here as a build with a key would have
// it, to show that the key is used without the environment's override and yields to it.
#include "settings.h"

#include <QTest>

class TstReleaseKey : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void builtInKeyAndOverride()
    {
        qunsetenv("QARVELO_UPDATE_PUBKEY");
        QCOMPARE(Settings::ReleasePubKey(), QByteArray(TEST_RELEASE_KEY));
        QCOMPARE(Settings::UpdatePubKey(), QByteArray(TEST_RELEASE_KEY));
        qputenv("QARVELO_UPDATE_PUBKEY", " other ");
        QCOMPARE(Settings::UpdatePubKey(), QByteArray("other"));
        qputenv("QARVELO_UPDATE_PUBKEY", "");
        QCOMPARE(Settings::UpdatePubKey(), QByteArray(TEST_RELEASE_KEY));
    }
};

QTEST_GUILESS_MAIN(TstReleaseKey)
#include "tst_releasekey.moc"
