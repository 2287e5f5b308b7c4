// AudioEffect: the base of every effect. It embeds the EffectRecord the host sees, turns
// each host call arriving through the record into one virtual operation with a default,
// and wraps the basic host requests in operations.
//
// Who calls what. Each group of operations below is headed by one of four kinds, those of
// framework/audio_effect_x.h and one more for the record's entry functions:
//   [entry]    an entry function of the record calls this directly, for the entry given, on
//              the host's thread that called the entry.
//   [request]  only the dispatcher calls these, for the request codes given; an effect
//              overrides them to answer. Main thread, as the host sends requests.
//   [host]     an effect calls these; each sends the one host request given, on the calling
//              thread, and falls back to the default given when there is no host.
//   [effect]   an effect calls or overrides these; nothing in the framework reaches them
//              unless said. They run on whichever thread the effect uses.
// Threads: the host decides which of its threads calls which entry. By convention the
// processing entries come on the audio thread and everything else on the host's main
// (user-interface) thread; parameter writes and reads may come from either. The operations
// keep the order of their slots in the table of virtual operations, which is why the kinds
// alternate. Nothing here locks.
#pragma once

#include <cstdint>

#include "framework/effect_editor.h"
#include "framework/effect_record.h"
#include "framework/request_codes.h"

// Reads a pointer-sized integer (a host answer or a request's value) as a pointer to T.
// No test, no copy.
template <typename T>
T* pointerFromAnswer(const std::intptr_t* answer) {
    return reinterpret_cast<T*>(*answer);
}

class AudioEffect {
public:
    // Builds the record: magic, entry functions, the two counts, one input and two outputs,
    // unique id 'NoEf', version 1 and flagCanFloatReplacing. The object must live on the heap:
    // the close request deletes it.
    // The six entry functions are noexcept: an exception thrown by a derived effect's
    // operation, or by a host callback the effect called, ends the process (std::terminate)
    // in the entry function instead of unwinding into the host's frames, which were not
    // built to pass it on. An effect that must survive a throw catches it itself.
    AudioEffect(HostCallback host, std::int32_t programCount, std::int32_t paramCount);
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Deletes the editor, if any. The close request runs it through the record.
    virtual ~AudioEffect();

    // [entry] The dispatch entry, main thread. Answers the numbered requests 0-24 by calling
    // the operations marked [request]; every other code answers 0.
    virtual std::intptr_t dispatch(std::int32_t request, std::int32_t index, std::intptr_t value, void* ptr, float opt);

    // [request] Life cycle and settings.
    // Request 0: the host opened the effect. Default: nothing.
    virtual void onOpen();
    // Request 1: the effect is about to be destroyed. Default: nothing.
    virtual void onClose();
    // Request 12 with value 0: processing stops. Default: nothing.
    virtual void onDeactivate();
    // Request 12 with a non-zero value: processing is about to start. Default: nothing.
    virtual void onActivate();
    // Request 10: stores the sample rate in hertz.
    virtual void applySampleRate(float rate);
    // Request 11: stores the largest block size in frames.
    virtual void applyBlockSize(std::int32_t size);

    // [entry] Processing, audio thread.
    // The replacing 32-bit entry. Replaces `frameCount` frames of every output channel. No
    // default: every concrete effect provides it.
    virtual void processFloatBlock(float** inputs, float** outputs, std::int32_t frameCount) = 0;
    // The replacing 64-bit entry. As processFloatBlock with 64-bit samples. Default: nothing.
    virtual void processDoubleBlock(double** inputs, double** outputs, std::int32_t frameCount);

    // [entry] Parameters, any thread.
    // The parameter-write entry. Stores a parameter value (the host keeps values in 0..1).
    // Default: nothing.
    virtual void writeParam(std::int32_t index, float value);
    // The parameter-read entry. Answers a parameter value. Default: 0.0.
    virtual float readParam(std::int32_t index);
    // [host] Main thread. writeParam, then host request 0 (index, the value as opt) tells the
    // host of the change; the answer is ignored. Without a host, only writeParam.
    virtual void writeParamAndNotify(std::int32_t index, float value);

    // [request] Programs, parameter texts and state.
    // Request 3: answers the current program index.
    virtual std::int32_t currentProgram();
    // Request 2 (bounded there): stores the index without any check.
    virtual void selectProgram(std::int32_t index);
    // Request 4: renames the current program. Default: nothing.
    virtual void renameProgram(char* name);
    // Request 5: writes the current program's name. Default: an empty text.
    virtual void fillProgramName(char* text);
    // Request 6: writes a parameter's unit. Default: an empty text.
    virtual void fillParamUnit(std::int32_t index, char* text);
    // Request 7: writes a parameter's value as text. Default: an empty text.
    virtual void fillParamValueText(std::int32_t index, char* text);
    // Request 8: writes a parameter's title. Default: an empty text.
    virtual void fillParamTitle(std::int32_t index, char* text);
    // Request 23: hands out the effect's state as one block. Default: 0 bytes.
    virtual std::int32_t saveChunk(void** data, bool flag);
    // Request 24: takes back a state block. Default: 0.
    virtual std::int32_t loadChunk(void* data, std::int32_t size, bool flag);

    // [effect] Declarations: each writes one record field or flag bit and tells the host nothing.
    virtual void assignUniqueId(std::int32_t id);
    virtual void setInputCount(std::int32_t count);
    virtual void setOutputCount(std::int32_t count);
    virtual void declareFloatReplacing(bool on);
    virtual void declareDoubleReplacing(bool on);
    virtual void declareChunkPrograms(bool on);
    virtual void setLatency(std::int32_t samples);

    // [effect] Accessors.
    virtual EffectEditor* editor();
    virtual EffectRecord* record();
    virtual float sampleRate();
    virtual std::int32_t blockSize();

    // [host] Host services.
    // Host request 1: the host's version; 1 when it answers 0 or there is no host.
    virtual std::int32_t hostVersion();
    // Host request 2: the host's current id. Integer; 0 without a host.
    virtual std::int32_t hostCurrentId();
    // Host request 3: gives the host idle time. None; sends nothing without a host.
    virtual void hostIdle();

    // [effect] Display texts of at most maxLength characters and a zero; the buffer holds
    // maxLength + 1.
    // A linear gain as decibels ("-oo" at or below zero).
    virtual void formatDecibels(float value, char* text, std::int32_t maxLength);
    // A length in samples as the frequency of that period at the current sample rate.
    virtual void formatHertz(float samples, char* text, std::int32_t maxLength);
    // A length in samples as milliseconds at the current sample rate.
    virtual void formatMilliseconds(float samples, char* text, std::int32_t maxLength);
    // A number in 8 characters, decimals cut, "Huge!" when out of range.
    virtual void formatFloat(float value, char* text, std::int32_t maxLength);
    // An integer, "Huge!" when out of range.
    virtual void formatInteger(std::int32_t value, char* text, std::int32_t maxLength);

    // [entry] The accumulating 32-bit entry, audio thread. Adds into the outputs. Default:
    // nothing; the outputs are left as they are.
    virtual void processAccumulate(float** inputs, float** outputs, std::int32_t frameCount);
    // [effect] Any thread. The level meter's value. Default: 0.0.
    virtual float readVu();
    // [effect] Declarations, as above: flagHasVu, flagHasClip, flagCanMono and the two quality
    // fields.
    virtual void declareVu(bool on);
    virtual void declareClip(bool on);
    virtual void declareMono(bool on);
    virtual void setRealtimeQualities(std::int32_t value);
    virtual void setOfflineQualities(std::int32_t value);

    // [host] Host request 4 (index, value 0 for an input, 1 for an output): whether the host
    // has connected that pin, which it says by answering 0; true without a host.
    virtual bool isInputConnected(std::int32_t index);
    virtual bool isOutputConnected(std::int32_t index);

    // [effect] Installs an editor the effect then owns; sets flagHasEditor for non-null, clears
    // it for null. Not virtual.
    void setEditor(EffectEditor* editor);

protected:
    // Sets or clears one bit of the record's flags and leaves every other bit alone.
    void changeFlag(std::int32_t bit, bool on);
    // [host] Host requests, one helper per kind of answer. Each sends exactly one request with
    // this effect's record as the first argument when there is a host, and nothing without one.
    // The host's answer unchanged; 0 without a host.
    std::intptr_t askHostInteger(std::int32_t request, std::int32_t index = 0, std::intptr_t value = 0,
                                 void* ptr = nullptr, float opt = 0.0F);
    // Whether the host answered non-zero; false without a host.
    bool askHostTruth(std::int32_t request, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0F);
    // Whether the host answered exactly 1; false without a host.
    bool askHostExactlyOne(std::int32_t request, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                           float opt = 0.0F);
    // The host's answer read as a pointer to T (pointerFromAnswer); null without a host.
    template <typename T>
    T* askHostPointer(std::int32_t request, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0F) {
        const std::intptr_t answer = askHostInteger(request, index, value, ptr, opt);
        return pointerFromAnswer<T>(&answer);
    }
    // Tells the host something; its answer is ignored.
    void tellHost(std::int32_t request, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0F);

    HostCallback hostCallback;         // the host's function; may be null
    EffectEditor* editorObject;        // owned; null when there is none
    float currentSampleRate;           // hertz
    std::int32_t currentBlockSize;     // frames
    std::int32_t programTotal;         // programs; bound for request 2
    std::int32_t paramTotal;           // parameters
    std::int32_t currentProgramIndex;  // the current program
    EffectRecord effectRecord;         // the record the host sees
};
