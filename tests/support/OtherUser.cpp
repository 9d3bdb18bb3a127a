#include "support/OtherUser.h"

#include "support/TestSupport.h"

#include <QFile>

#include <sys/fsuid.h>
#include <sys/stat.h>

namespace {

constexpr uid_t kNobody = 65534;

} // namespace

TAsOtherUser::TAsOtherUser(const QString& folder) {
    ::chmod(QFile::encodeName(TestRoot()).constData(), 0711);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // setfsuid answers the previous id; an invalid id changes nothing and shows the current one.
    Active_ = ::setfsuid(uid_t(-1)) == kNobody;
}

TAsOtherUser::~TAsOtherUser() {
    ::setfsuid(0);
    ::setfsgid(0);
}
