#pragma once
// Authenticity of update packages: an Ed25519 signature over a statement that binds the
// package to the program it is for, its version, size and SHA-256, so that a genuine
// package cannot be offered again as another version or for the other program.
#include <QByteArray>
#include <QString>

// "qarvelo-update-v1\n<program>\n<version>\n<size>\n<sha256>": program "qarvelo" or
// "updater", the version as announced, the size in bytes (decimal), the lower-case hex
// SHA-256 of the file. No line end after the last line.
QByteArray PackageStatement(const QString &program, const QString &version, qint64 size,
                            const QByteArray &sha256Hex);

// The lower-case hex SHA-256 of a file, read in blocks; empty when it cannot be read.
QByteArray FileSha256Hex(const QString &file);

// message: what was signed; sigText: the detached signature file's content, the base64 of
// the 64 signature bytes (surrounding white space allowed); pubKeyBase64: the base64 of the
// 32 raw public key bytes. False for anything unreadable, an empty key included.
bool VerifyPackageSignature(const QByteArray &message, const QByteArray &sigText,
                            const QByteArray &pubKeyBase64);

// A version text: one to four dot-separated numbers ("1.2.0", "4.1").
bool IsVersionText(const QString &v);
// Compares two version texts number by number, missing numbers counting as 0 ("1.1" equals
// "1.1.0"); below 0 when a is older. An unreadable version counts as older than any.
int CompareVersions(const QString &a, const QString &b);
