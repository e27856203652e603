#pragma once
// What a session asks its user about, as data: the server certificate to trust or not, and the
// credentials a logon lacks. The session side fills these in; the widget side shows them.

#include <QString>

struct CertificateInfo
{
    QString host;
    quint16 port = 0;
    QString commonName;
    QString subject;
    QString issuer;
    QString fingerprint; // SHA-256, colon-separated hex
    // The certificate's names do not include the host that was connected to.
    bool nameMismatch = false;
    // Set when the store already holds a different certificate for host:port.
    bool changed = false;
    QString oldSubject;
    QString oldIssuer;
    QString oldFingerprint;
};

enum class CertificateAnswer {
    Reject,
    AcceptOnce,
    AcceptAndRemember,
};

struct Credentials
{
    QString userName;
    QString password;
    QString domain;
};

// A server that offers only the old RDP security layer: no certificate, so nothing proves that
// it is the computer the user means, and the logon would go to a key nobody verified.
struct OldSecurityInfo
{
    QString host;
    quint16 port = 0;
    QString reason; // what the server answered, in the user's words
};
