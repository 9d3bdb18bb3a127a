// bench_catalogue make <folder> <discs>: writes <folder>/cdinfo.dat with that many discs of
// 14 named tracks each.
// bench_catalogue save <folder> <saves>: stores that many new 14-track discs into the catalogue
// of <folder>, each as the main window's close does it (read the file, write the section,
// replace the file), and prints the seconds per save.
// bench_catalogue copy <folder> <copies>: copies the catalogue that many times as a save
// writes it (read it whole, write a temporary file, rename it over the copy), and prints the
// seconds per copy: the floor under a save that reads and writes the file once.

#include "core/Global.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void FillDisc(int disc) {
    TCDInfo& d = AppOptions.DiscInfo;
    d.Artist = QStringLiteral("Artist %1").arg(disc);
    d.Album = QStringLiteral("Album number %1").arg(disc);
    d.Year = QStringLiteral("1999");
    d.Genre = disc % 148;
    d.Comment = QStringLiteral("ripped with care");
    d.FirstTrack = 1;
    d.TrackNumber = 14;
    for (int t = 1; t <= 14; ++t)
        d.TrackNames[size_t(t)] = QStringLiteral("Title of track %1 on disc %2").arg(t).arg(disc);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "save") != 0 &&
                      std::strcmp(argv[1], "copy") != 0)) {
        std::fprintf(stderr, "usage: bench_catalogue <make|save|copy> <folder> <count>\n");
        return 2;
    }
    qputenv("TRACKMERE_HOME", argv[2]);
    const int count = std::atoi(argv[3]);
    if (std::strcmp(argv[1], "make") == 0) {
        // Written in one go: the catalogue as years of use would leave it.
        QByteArray text;
        for (int disc = 0; disc < count; ++disc) {
            text += '[' + QByteArray::number(100000 + disc) + "]\nArtist=Artist " +
                    QByteArray::number(disc) + "\nAlbum=Album number " + QByteArray::number(disc) +
                    "\nYear=1999\nGenre=" + QByteArray::number(disc % 148) +
                    "\nComment=ripped with care\nTrackNumber=14\n";
            for (int t = 1; t <= 14; ++t)
                text += QByteArray::number(t) + "=Title of track " + QByteArray::number(t) +
                        " on disc " + QByteArray::number(disc) + '\n';
            text += '\n';
        }
        QFile file(DiscInfoFilePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(DiscInfoFilePath()));
            return 1;
        }
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    if (std::strcmp(argv[1], "copy") == 0) {
        for (int i = 0; i < count; ++i) {
            QFile in(DiscInfoFilePath());
            QSaveFile out(DiscInfoFilePath() + QStringLiteral(".copy"));
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
                std::fprintf(stderr, "copy failed\n");
                return 1;
            }
            const QByteArray bytes = in.readAll();
            if (out.write(bytes) != bytes.size() || !out.commit()) {
                std::fprintf(stderr, "copy failed\n");
                return 1;
            }
        }
        std::printf("%.6f\n", double(timer.nsecsElapsed()) / 1e9 / count);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        FillDisc(900000 + i);
        if (!SaveDiscInfo(QString::number(900000 + i))) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
    }
    std::printf("%.6f\n", double(timer.nsecsElapsed()) / 1e9 / count);
    return 0;
}
