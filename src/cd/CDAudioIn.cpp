/*
 * Reads a CD track's audio sectors through the CD library in batches. StartReading must come
 * first. It reads the table of contents in MSF form, sets the track's start relative to the first
 * track, and sets its length in sectors. ReadData refills FBuffer with up to kSectorsPerRead
 * sectors at a time and copies from it until the caller's buffer is full or the track ends.
 * StopReading only clears FBusy.
 */
#include "cd/CDAudioIn.h"

#include <algorithm>
#include <cstring>
#include <string>

TCDAudioIn::~TCDAudioIn() {
    NotifyRemoval();
}

int TCDAudioIn::TotalTime() {
    // Whole seconds, truncated.
    return int(FSectors / kCDSectorsPerSecond);
}

void TCDAudioIn::StartReading() {
    TTOC toc{};
    // A handle of 0 means no drive has been set.
    if (FHandle == 0 || !ModifyCDParms(FHandle, CDP_MSF, 1) || ReadTOC(FHandle, &toc) != SS_COMP)
        throw EACSException("The CD's table of contents cannot be read");
    const int count = TocTrackCount(toc);
    if (FTrack < 1 || FTrack > count)
        throw EACSException("Track " + std::to_string(FTrack) + " is not on the disc");
    const int64_t first = TocEntrySectors(toc.Tracks[0]);
    const int64_t start = TocEntrySectors(toc.Tracks[FTrack - 1]);
    // The entry after the track is the next track, or the lead-out after the last one.
    const int64_t end = TocEntrySectors(toc.Tracks[FTrack]);
    // For example, a first track at 150, a track start at 20150 and an end at 40150 give
    // FStartSector 20000 and FSectors 20000.
    FStartSector = start - first;
    FSectors = std::max<int64_t>(end - start, 0);
    FNextSector = 0;
    FBufferUsed = FBufferLength = 0;
    FPosition = 0;
    FSize = int32_t(FSectors * kCDSectorBytes);
    FBusy = true;
}

void TCDAudioIn::StopReading() {
    FBusy = false;
}

int TCDAudioIn::ReadData(void* buffer, int bufferSize) {
    if (!FBusy)
        throw EACSException("The Stream is not opened");
    auto* out = static_cast<uint8_t*>(buffer);
    int written = 0;
    while (written < bufferSize) {
        if (FBufferUsed >= FBufferLength) {
            if (FNextSector >= FSectors)
                break;
            // The last batch may hold fewer sectors than kSectorsPerRead.
            const auto n = uint32_t(std::min<int64_t>(FSectors - FNextSector, kSectorsPerRead));
            FBuffer.Prepare(uint32_t(FStartSector + FNextSector), n);
            TTrackBuf* b = FBuffer.Get();
            if (ReadCDAudioLBA(FHandle, b) != SS_COMP)
                throw EACSException("The CD's audio sectors cannot be read");
            FNextSector += n;
            FBufferUsed = 0;
            FBufferLength = b->Len;
        }
        const int n =
            int(std::min<uint32_t>(uint32_t(bufferSize - written), FBufferLength - FBufferUsed));
        // Copies from the batch's StartOffset plus the bytes already handed out from it.
        std::memcpy(out + written, FBuffer.Data() + FBuffer.Get()->StartOffset + FBufferUsed,
                    size_t(n));
        FBufferUsed += uint32_t(n);
        written += n;
    }
    FPosition += written;
    return written;
}
