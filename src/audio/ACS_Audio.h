#pragma once

// Sound output over SDL2: TAudioOut plays its input's PCM on an output device. Plain C++, no Qt;
// only the programs and tools that play sound link it (library trackmere_audioout).
//
// Use: create, SetInput, optionally SetBaseChannel/SetVolume, Run. The pass ends (OnDone) once
// the input is exhausted and everything queued has been heard; Stop ends it at once and drops
// what is still queued; Pause stops feeding (the device plays out at most 9 queued blocks and
// falls silent), Resume goes on. Errors, a device that cannot be opened included, arrive at
// OnThreadException; no call waits for a device that is not there.

#include "audio/ACS_Classes.h"

#include <cstdint>
#include <memory>

// Counts the sound devices once per process (the first call; later calls repeat the result).
// Also brings up SDL's audio subsystem without its signal handlers. False when SDL has no
// usable audio driver; the counts are then 0.
bool InitAudioDevices();
// The number of output and input devices found by InitAudioDevices.
int OutputDevices();
int InputDevices();

class TAudioOut : public TACSOutput {
public:
    // Blocks of PCM handed to the device; at most kMaxQueuedBlocks + 1 are outstanding.
    static constexpr int kBlockSize = 8192;
    static constexpr int kMaxQueuedBlocks = 8;

    TAudioOut();
    ~TAudioOut() override;

    // The output device's index (default 0). Raises "Component is buisy" during a pass and
    // "Channel <n> is not available" for an index past the devices found; with no devices at
    // all the value becomes 0.
    int BaseChannel() const { return FBaseChannel; }
    void SetBaseChannel(int channel);
    // 255 plays the samples as they are; lower values scale them by Volume / 255.
    uint8_t Volume() const { return FVolume.load(); }
    void SetVolume(uint8_t volume) { FVolume = volume; }

    // Blocks handed to the device and not yet consumed by it.
    int QueuedBlocks() const;

protected:
    void Setup() override;
    bool WriteChunk(bool abort) override;
    void Finish() override;

private:
    struct TBlock;
    struct TDevice;

    void ReclaimDoneBlocks();
    void CloseDevice();

    int FBaseChannel = 0;
    std::atomic<uint8_t> FVolume{255};
    int FBitsPerSample = 16;
    bool FAborted = false; // the pass was stopped: Finish drops what is queued
    std::shared_ptr<TDevice> FDevice;
};

// Scales 16-bit (or unsigned 8-bit) samples in place by volume / 255; 255 leaves them untouched.
void ScaleSamples(uint8_t* data, int bytes, int bitsPerSample, uint8_t volume);
