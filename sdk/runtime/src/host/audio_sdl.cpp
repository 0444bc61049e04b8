// A callback-or-queue audio interface over one SDL3 audio stream on the
// default playback device. With a callback, SDL's audio thread asks it for
// bytes (under the stream lock) whenever the device wants more; without
// one, the caller puts bytes into the stream.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstring>

#include "brevian/host/psx_audio_out.h"

namespace {

SDL_AudioStream* s_audio_stream;
std::atomic<PsxSdlAudioCallback> s_audio_callback{nullptr};
void* s_audio_userdata;

constexpr int kFeedChunk = 16384;

void SDLCALL psx_sdl3_audio_feed(void*, SDL_AudioStream* stream, int additional_amount, int) {
    alignas(16) uint8_t buf[kFeedChunk];
    while (additional_amount > 0) {
        const PsxSdlAudioCallback cb = s_audio_callback.load(std::memory_order_acquire);
        if (!cb) break;
        const int n = additional_amount < kFeedChunk ? additional_amount : kFeedChunk;
        cb(s_audio_userdata, buf, n);
        if (!SDL_PutAudioStreamData(stream, buf, n)) break;
        additional_amount -= n;
    }
}

}  // namespace

extern "C" {

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have) {
    if (!want || s_audio_stream) return 0;
    s_audio_userdata = want->userdata;
    s_audio_callback.store(want->callback, std::memory_order_release);
    SDL_AudioSpec spec;
    spec.format = (SDL_AudioFormat)want->format;
    spec.channels = want->channels;
    spec.freq = want->freq;
    s_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec,
                                               want->callback ? psx_sdl3_audio_feed : nullptr, nullptr);
    if (!s_audio_stream) {
        s_audio_callback.store(nullptr, std::memory_order_release);
        s_audio_userdata = nullptr;
        return 0;
    }
    const SDL_AudioDeviceID dev = SDL_GetAudioStreamDevice(s_audio_stream);
    if (have) {
        std::memset(have, 0, sizeof *have);
        // The stream converts to the device, so the requested format is the
        // one in force on this side.
        have->freq = want->freq;
        have->format = want->format;
        have->channels = want->channels;
        have->samples = want->samples;
    }
    return dev ? (uint32_t)dev : 1u;
}

int psx_sdl_audio_resume(uint32_t) {
    if (!s_audio_stream) return -1;
    return SDL_ResumeAudioStreamDevice(s_audio_stream) ? 0 : -1;
}

void psx_sdl_audio_close(uint32_t) {
    if (!s_audio_stream) return;
    SDL_DestroyAudioStream(s_audio_stream);
    s_audio_stream = nullptr;
    s_audio_callback.store(nullptr, std::memory_order_release);
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
    if (s_audio_stream) SDL_ClearAudioStream(s_audio_stream);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) {
    if (!s_audio_stream) return 0;
    const int n = SDL_GetAudioStreamQueued(s_audio_stream);
    return n > 0 ? (uint32_t)n : 0u;
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t len) {
    if (!s_audio_stream || len > 0x7FFFFFFFu) return -1;
    return SDL_PutAudioStreamData(s_audio_stream, data, (int)len) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_audio_stream) SDL_LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_audio_stream) SDL_UnlockAudioStream(s_audio_stream);
}

}  // extern "C"
