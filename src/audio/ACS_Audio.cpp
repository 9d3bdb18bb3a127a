#include "audio/ACS_Audio.h"

#include "audio/ByteOrder.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct TDeviceCounts {
    bool Ready = false;
    int Outputs = 0;
    int Inputs = 0;
};

const TDeviceCounts& DeviceCounts() {
    static const TDeviceCounts counts = [] {
        TDeviceCounts c;
        // SDL must not take SIGINT and SIGTERM from the program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return c;
        // The audio backend's own threads end before the process does.
        std::atexit([] { SDL_QuitSubSystem(SDL_INIT_AUDIO); });
        c.Ready = true;
        c.Outputs = std::max(SDL_GetNumAudioDevices(0), 0);
        c.Inputs = std::max(SDL_GetNumAudioDevices(1), 0);
        return c;
    }();
    return counts;
}

// The one lock between every output's worker and SDL's audio threads.
std::mutex& DeviceLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

bool InitAudioDevices() {
    return DeviceCounts().Ready;
}

int OutputDevices() {
    return DeviceCounts().Outputs;
}

int InputDevices() {
    return DeviceCounts().Inputs;
}

void ScaleSamples(uint8_t* data, int bytes, int bitsPerSample, uint8_t volume) {
    if (volume == 255 || bytes <= 0)
        return;
    if (bitsPerSample == 8) {
        for (int i = 0; i < bytes; ++i)
            data[i] = uint8_t(128 + (int(data[i]) - 128) * volume / 255);
        return;
    }
    for (int i = 0; i + 1 < bytes; i += 2) {
        const int sample = int16_t(GetLE16(data + i));
        PutLE16(data + i, uint16_t(int16_t(sample * volume / 255)));
    }
}

struct TAudioOut::TBlock {
    std::unique_ptr<uint8_t[]> Data{new uint8_t[kBlockSize]};
    int Length = 0;
    int Offset = 0; // bytes the device has taken so far
};

// What the device callback shares with the worker, all of it under DeviceLock.
struct TAudioOut::TDevice {
    SDL_AudioDeviceID Id = 0;
    uint8_t Silence = 0;
    std::chrono::milliseconds BufferTime{0}; // what the device holds after the callback
    bool Started = false; // opened paused; started once the first blocks are queued
    int Queued = 0;
    std::deque<std::unique_ptr<TBlock>> Pending;
    std::vector<std::unique_ptr<TBlock>> Done;
    std::condition_variable Played;

    // Runs on SDL's audio thread: hands out queued PCM; a block the device has wholly taken
    // counts as done. Silence fills what the queue cannot.
    static void SDLCALL Fill(void* userData, Uint8* stream, int length) {
        auto* d = static_cast<TDevice*>(userData);
        std::lock_guard lock(DeviceLock());
        int filled = 0;
        while (filled < length && !d->Pending.empty()) {
            TBlock& b = *d->Pending.front();
            const int n = std::min(length - filled, b.Length - b.Offset);
            std::memcpy(stream + filled, b.Data.get() + b.Offset, size_t(n));
            filled += n;
            b.Offset += n;
            if (b.Offset >= b.Length) {
                d->Done.push_back(std::move(d->Pending.front()));
                d->Pending.pop_front();
                --d->Queued;
                d->Played.notify_all();
            }
        }
        if (filled < length)
            std::memset(stream + filled, d->Silence, size_t(length - filled));
    }
};

TAudioOut::TAudioOut() {
    InitAudioDevices();
    SetStepDelay(6);
}

TAudioOut::~TAudioOut() {
    TerminateWorker();
    CloseDevice();
}

void TAudioOut::SetBaseChannel(int channel) {
    if (Busy())
        throw EACSException("Component is buisy");
    const int devices = OutputDevices();
    if (devices == 0) {
        FBaseChannel = 0;
        return;
    }
    if (channel < 0 || channel >= devices)
        throw EACSException("Channel " + std::to_string(channel) + " is not available");
    FBaseChannel = channel;
}

int TAudioOut::QueuedBlocks() const {
    std::lock_guard lock(DeviceLock());
    return FDevice ? FDevice->Queued : 0;
}

void TAudioOut::Setup() {
    TACSInput* in = Input();
    in->StartReading();
    try {
        const int bits = in->BitsPerSample();
        const int channels = in->ChannelCount();
        const int rate = in->SampleRate();
        if ((bits != 8 && bits != 16) || channels < 1 || channels > 2 || rate <= 0)
            throw EACSException("The sound device cannot play this format");
        if (!InitAudioDevices())
            throw EACSException(std::string("No sound output device is available: ") +
                                SDL_GetError());
        auto device = std::make_shared<TDevice>();
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = uint8_t(channels);
        want.samples = 2048;
        want.callback = &TDevice::Fill;
        want.userdata = device.get();
        SDL_AudioSpec have{};
        // Device 0 is the system's default output, as the wave mapper would pick.
        const char* name = FBaseChannel > 0 ? SDL_GetAudioDeviceName(FBaseChannel, 0) : nullptr;
        device->Id = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
        if (device->Id == 0)
            throw EACSException(std::string("The sound output device cannot be opened: ") +
                                SDL_GetError());
        device->Silence = have.silence;
        device->BufferTime =
            std::chrono::milliseconds(int64_t(have.samples) * 1000 / std::max(have.freq, 1) + 1);
        FBitsPerSample = bits;
        FAborted = false;
        std::lock_guard lock(DeviceLock());
        FDevice = std::move(device);
    } catch (...) {
        in->StopReading();
        throw;
    }
}

void TAudioOut::ReclaimDoneBlocks() {
    std::vector<std::unique_ptr<TBlock>> done;
    std::lock_guard lock(DeviceLock());
    if (FDevice)
        done.swap(FDevice->Done);
}

bool TAudioOut::WriteChunk(bool abort) {
    if (!Busy())
        return true;
    if (abort || !FCanOutput) {
        FAborted = true;
        return false;
    }
    if (!FDevice)
        return false;
    ReclaimDoneBlocks();
    int queued = QueuedBlocks();
    if (queued <= kMaxQueuedBlocks) {
        for (int i = 0; i < kMaxQueuedBlocks - queued + 1; ++i) {
            auto block = std::make_unique<TBlock>();
            const int got = ReadInput(block->Data.get(), kBlockSize);
            if (got < 1)
                return false;
            block->Length = got;
            ScaleSamples(block->Data.get(), got, FBitsPerSample, FVolume.load());
            std::lock_guard lock(DeviceLock());
            FDevice->Pending.push_back(std::move(block));
            ++FDevice->Queued;
        }
        bool start = false;
        {
            std::lock_guard lock(DeviceLock());
            start = !FDevice->Started;
            FDevice->Started = true;
        }
        // Started only with data queued, so a pass does not begin with silence.
        if (start)
            SDL_PauseAudioDevice(FDevice->Id, 0);
    }
    if (OnProgress) {
        bool sized = false;
        {
            // The handler is not called with the input held.
            auto in = UseInput();
            sized = in && in->Size() > 0;
        }
        if (sized)
            ReportProgress();
    }
    return true;
}

void TAudioOut::Finish() {
    if (FDevice) {
        std::unique_lock lock(DeviceLock());
        if (FAborted) {
            FDevice->Done.clear();
            FDevice->Pending.clear();
            FDevice->Queued = 0;
        } else if (FDevice->Queued > 0 || FDevice->Started) {
            if (!FDevice->Started) {
                FDevice->Started = true;
                lock.unlock();
                SDL_PauseAudioDevice(FDevice->Id, 0);
                lock.lock();
            }
            // Everything queued is heard before the pass ends; a device that stops playing
            // (unplugged) ends the wait too.
            while (FDevice->Queued > 0) {
                if (FDevice->Played.wait_for(lock, std::chrono::milliseconds(100),
                                             [this] { return FDevice->Queued <= 0; }))
                    break;
                lock.unlock();
                const bool playing = SDL_GetAudioDeviceStatus(FDevice->Id) == SDL_AUDIO_PLAYING;
                lock.lock();
                if (!playing)
                    break;
            }
            // The last block has left the queue but is still in the device's buffer.
            const auto tail = FDevice->BufferTime;
            lock.unlock();
            std::this_thread::sleep_for(tail);
        }
    }
    CloseDevice();
    if (auto in = UseInput())
        in->StopReading();
}

void TAudioOut::CloseDevice() {
    std::shared_ptr<TDevice> device;
    {
        // QueuedBlocks may look at the device from another thread.
        std::lock_guard lock(DeviceLock());
        device = std::move(FDevice);
    }
    // Returns once the callback has run for the last time; the callback takes the lock, so it
    // is not held here.
    if (device)
        SDL_CloseAudioDevice(device->Id);
}
