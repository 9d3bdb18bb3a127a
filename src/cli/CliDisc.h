#pragma once

// The disc side of trackmere-cli: the drive list, the drive or image a command works on, the
// disc's tracks and names (catalogue, CD-TEXT, CDDB lookup).

#include "cd/akrip32.h"
#include "cli/CliArgs.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TCliInterrupt;

struct TCliTrack {
    int Number = 0; // as the disc numbers it
    QString Title;
    int64_t Seconds = 0;
    bool Data = false;
};

class TCliDisc {
public:
    ~TCliDisc();
    HCDROM Handle = 0;
    QString Drive; // vendor and product, or the image's name
    QString Path;  // device node or image file
    TTOC Toc{};
    QString DiscId; // the catalogue's id
    uint32_t CddbId = 0;
    std::vector<TCliTrack> Tracks;

    int FirstTrack() const { return Toc.FirstTrack; }
    int LastTrack() const { return Toc.FirstTrack + int(Tracks.size()) - 1; }
};

// The drives, in list order (numbered from 1 on the command line).
std::vector<TCDRec> ListDrives();
QString DriveLabel(const TCDRec& drive);
QString DrivePath(const TCDRec& drive);

// Opens --drive N or --image FILE (default: drive 1) and reads its disc with the names the
// catalogue or CD-TEXT hold. Null when it cannot; the reason has been said and *status holds the
// exit status.
std::unique_ptr<TCliDisc> OpenDisc(const TCliArgs& args, int* status);

// Names the tracks through the CDDB lookup of the settings and stores them in the catalogue.
// False when a signal stopped it (*status is then set); a lookup that finds nothing is said and
// leaves the names as they were.
bool LookupNames(TCliDisc& disc, TCliInterrupt& interrupt, int* status);

// The size of so many seconds of CD audio in MiB, "MM.hh".
QString CdSizeText(int64_t seconds);
