#pragma once

// The CD-audio input: plays a disc digitally by reading a track's sectors through the CD
// library (physical and image drives alike) as a stream-framework input of 44100 Hz, 16-bit
// stereo PCM. Chained into a TAudioOut it stands in for a CD player.

#include "audio/ACS_Classes.h"
#include "cd/akrip32.h"

#include <cstdint>

class TCDAudioIn : public TACSInput {
public:
    static constexpr int kSectorsPerRead = 10;

    TCDAudioIn() = default;
    ~TCDAudioIn() override;

    // The drive to read; set while not busy.
    HCDROM CDHandle() const { return FHandle; }
    void SetCDHandle(HCDROM handle) { FHandle = handle; }
    // The track as its position in the table of contents, counted from 1 (not the disc's own
    // track number). A pass runs from its start to the next track's start; the last track's
    // ends at the lead-out, the end of the disc.
    int TrackPosition() const { return FTrack; }
    void SetTrackPosition(int position) { FTrack = position; }

    int BitsPerSample() override { return 16; }
    int ChannelCount() override { return 2; }
    int SampleRate() override { return 44100; }
    int TotalTime() override;
    // Reads the table of contents; raises when it cannot be read or has no such track.
    void StartReading() override;
    void StopReading() override;
    // Raises when the drive cannot read the sectors.
    int ReadData(void* buffer, int bufferSize) override;

private:
    HCDROM FHandle = 0;
    int FTrack = 1;
    int64_t FStartSector = 0; // counted from the first track's start
    int64_t FSectors = 0;
    int64_t FNextSector = 0; // the next sector to read, from FStartSector
    TTrackBuffer FBuffer{kSectorsPerRead};
    uint32_t FBufferUsed = 0; // bytes of the current read handed out
    uint32_t FBufferLength = 0;
};
