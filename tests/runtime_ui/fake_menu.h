// A fake game for the in-game menu's tests: values and texts in maps keyed
// by the item's key, every callback counted.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "brevian/runtime_ui/recomp_runtime_ui.h"

// Plays the part of the game behind a menu: static functions with the callback signatures recover
// the object from the context pointer, then read or change plain maps, counters and logs that a
// test sets up first and checks afterwards. callbacks() binds them to one instance, which must
// therefore keep its address and outlive the menu that calls it. Lookups build a std::string from
// the item's key, so the key must not be null. The counters rise before the outcome is decided, so
// a failed or refused call still counts.
struct FakeGame {
    std::map<std::string, int> values;       // absent: get_value fails
    std::map<std::string, std::string> texts;
    std::map<std::string, int> disabled;     // keys that is_enabled refuses
    int action_result = 1;
    int set_result = 1;
    int saves = 0;
    int gets = 0;
    int sets = 0;
    int actions = 0;
    std::vector<int> visibility;            // every visibility_changed argument
    std::vector<std::string> log;           // "hidden" when visibility_changed(0) came, for order checks

    static FakeGame* of(void* ctx) { return static_cast<FakeGame*>(ctx); }
    static int get_value(void* ctx, const RecompRuntimeUiItem* item, int* out) {
        FakeGame* g = of(ctx);
        ++g->gets;
        auto it = g->values.find(item->key);
        // Failing leaves *out untouched. Reading through operator[] instead would insert a 0 and
        // turn a missing value into a valid one.
        if (it == g->values.end()) return 0;
        *out = it->second;
        return 1;
    }
    static int set_value(void* ctx, const RecompRuntimeUiItem* item, int value) {
        FakeGame* g = of(ctx);
        ++g->sets;
        // A refusal comes after the count and before the store, so a test sees one call and an
        // unchanged value.
        if (!g->set_result) return 0;
        g->values[item->key] = value;
        return 1;
    }
    static int run_action(void* ctx, const RecompRuntimeUiItem*) {
        ++of(ctx)->actions;
        return of(ctx)->action_result;
    }
    static int is_enabled(void* ctx, const RecompRuntimeUiItem* item) {
        return of(ctx)->disabled.count(item->key) ? 0 : 7;  // any nonzero value enables
    }
    static void save(void* ctx) { ++of(ctx)->saves; }
    static void visibility_changed(void* ctx, int visible) {
        of(ctx)->visibility.push_back(visible);
        if (!visible) of(ctx)->log.push_back("hidden");
    }
    static int get_text(void* ctx, const RecompRuntimeUiItem* item, char* buf, size_t size) {
        auto it = of(ctx)->texts.find(item->key);
        if (it == of(ctx)->texts.end()) return 0;
        std::strncpy(buf, it->second.c_str(), size);
        return 1;
    }
    static int set_text(void* ctx, const RecompRuntimeUiItem* item, const char* text) {
        of(ctx)->texts[item->key] = text;
        return 1;
    }

    RecompRuntimeUiCallbacks callbacks() {
        RecompRuntimeUiCallbacks cb{};
        cb.context = this;
        cb.get_value = get_value;
        cb.set_value = set_value;
        cb.run_action = run_action;
        cb.is_enabled = is_enabled;
        cb.save = save;
        cb.visibility_changed = visibility_changed;
        cb.get_text = get_text;
        cb.set_text = set_text;
        return cb;
    }
};

// Stores the pointers without copying the strings, so key and section must outlive the item.
// Fields not set here, such as choices and choice_count, stay zero until the caller fills them.
inline RecompRuntimeUiItem make_item(const char* key, const char* section, RecompRuntimeUiItemType type,
                                     int minimum = 0, int maximum = 1, int step = 1) {
    RecompRuntimeUiItem it{};
    it.key = key;
    it.section = section;
    it.label = key;
    it.type = type;
    it.minimum = minimum;
    it.maximum = maximum;
    it.step = step;
    return it;
}
