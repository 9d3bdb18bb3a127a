#pragma once

#include <QString>

// File access as an unprivileged user while the object lives, for tests of files that cannot
// be read: the tests run as root, who reads any file whatever its mode. Only the calling
// thread's file-system identity changes (setfsuid), and with it root's override of file modes.
// The folder (and the test root above it) are opened to every user first.
class TAsOtherUser {
public:
    explicit TAsOtherUser(const QString& folder);
    ~TAsOtherUser();
    TAsOtherUser(const TAsOtherUser&) = delete;
    TAsOtherUser& operator=(const TAsOtherUser&) = delete;
    // False when the identity could not be changed (the test should then be skipped).
    bool Active() const { return Active_; }

private:
    bool Active_ = false;
};
