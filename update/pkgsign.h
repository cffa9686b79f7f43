#pragma once
// Authenticity of update packages: an Ed25519 signature over the whole file.
#include <QByteArray>

// data: the package; sigText: the detached signature file's content, the base64 of the
// 64 signature bytes (surrounding white space allowed); pubKeyBase64: the base64 of the
// 32 raw public key bytes. False for anything unreadable, an empty key included.
bool VerifyPackageSignature(const QByteArray &data, const QByteArray &sigText,
                            const QByteArray &pubKeyBase64);
