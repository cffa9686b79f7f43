#pragma once
// Site addresses, hosts and keys. Each is a constant with a default that an environment
// variable overrides; tests and the demo point them at the local site simulator.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Settings {

QString SearchBase();        // QARVELO_SEARCH_BASE: origin of the shop search, no trailing "/"
QString LoginBase();         // QARVELO_LOGIN_BASE: origin of the login page
QString HomeBase();          // QARVELO_HOME_BASE: origin of the home page
QString RateHosts();         // QARVELO_RATE_HOSTS: hosts rating pages may come from; empty: the search host's domain
QStringList UpdateHosts();   // QARVELO_UPDATE_HOSTS: up to three base addresses ending in "/"
QByteArray UpdateKey();      // QARVELO_UPDATE_KEY: 8-character key of the request cipher
QByteArray UpdatePubKey();   // QARVELO_UPDATE_PUBKEY, else ReleasePubKey(); empty refuses packages
QByteArray ReleasePubKey();  // the release key built in (CMake QARVELO_RELEASE_PUBKEY), maybe empty
QString AppDirOverride();    // QARVELO_APP_DIR: stands in for the program folder when set
int PacePercent();           // QARVELO_PACE_PERCENT: scales every specified pause, 0..1000

// A specified pause in milliseconds, scaled by PacePercent().
int PaceMs(int specifiedMs);

} // namespace Settings
