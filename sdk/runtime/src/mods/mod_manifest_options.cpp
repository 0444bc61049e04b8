// manifest.toml: [[option]], [[resource]], [[constraint]] and the condition
// keys of the change tables.
#include <set>
#include <utility>

#include "manifest_internal.h"

namespace BrevianV4::manifest {

namespace {

// Reads one option table into a local ModOption and appends it to out only after each check has
// passed. The feature list in out must already be filled, because the owner is looked up there.
// The code relies on fail not returning: there is no other exit after a refusal.
void read_one_option(const Value& e, ModPackage& out, bool feature_style, std::set<std::pair<std::string, std::string>>& seen) {
    ModOption o;
    o.feature_id = entry_feature(e, feature_style);
    o.id = toml::find<std::string>(e, "id");
    o.label = toml::find<std::string>(e, "label");
    o.description = present_or<std::string>(e, "description", "");
    o.group = present_or<std::string>(e, "group", "General");
    o.disabled_by = present_or<std::string>(e, "disabled_by", "");
    const std::string type = toml::find<std::string>(e, "type");
    if (!has_feature(out, o.feature_id)) fail("option references unknown feature");
    // The id is validated before it is inserted, and the key is the pair of feature and id, so two
    // features may each declare an option with the same id while a repeat inside one feature is
    // refused.
    if (!valid_id(o.id) || !seen.insert({o.feature_id, o.id}).second) fail("invalid or duplicate option id");
    if (type == "choice") {
        o.type = ModOptionType::Choice;
        o.default_value = toml::find<std::string>(e, "default");
        for (const Value& c : toml::find(e, "choice").as_array()) {
            ModChoice choice;
            choice.value = toml::find<std::string>(c, "value");
            choice.label = toml::find<std::string>(c, "label");
            o.choices.push_back(std::move(choice));
        }
        // Runs after the loop because valid_option_value judges the default against the type and
        // choices already stored in o. Checking earlier would see an incomplete list.
        if (!valid_option_value(o, o.default_value)) fail("choice default is not declared");
    } else if (type == "boolean") {
        o.type = ModOptionType::Boolean;
        // The TOML boolean or its text; anything else is refused, never read
        // as false.
        if (e.contains("default") && toml::find(e, "default").is_boolean())
            o.default_value = toml::find<bool>(e, "default") ? "true" : "false";
        else if (e.contains("default") && !toml::find(e, "default").is_string())
            fail("boolean default must be true or false");
        else
            o.default_value = fallback<std::string>(e, "default", "false");
        // Catches text defaults: a string "yes" gets this far and is refused here, while "true" as
        // text passes and an absent default has become "false".
        if (o.default_value != "true" && o.default_value != "false") fail("boolean default must be true or false");
    } else if (type == "integer") {
        o.type = ModOptionType::Integer;
        o.min_value = toml::find<int64_t>(e, "min");
        o.max_value = toml::find<int64_t>(e, "max");
        const int64_t def = toml::find<int64_t>(e, "default");
        o.step = fallback<int64_t>(e, "step", 1);
        // The order matters: the bounds and step >= 1 are settled first, so integer_step_aligned
        // is reached only with a positive step and a default inside the range. With min 0, max 10
        // and default 12, the test stops at the upper bound.
        if (!(o.max_value >= o.min_value && o.step >= 1 && def >= o.min_value && def <= o.max_value &&
              integer_step_aligned(def, o.min_value, o.step)))
            fail("invalid integer bounds/default");
        // Defaults of all three types are kept as text, so the integer is converted back to its
        // decimal form.
        o.default_value = std::to_string(def);
    } else {
        fail("unknown option type");
    }
    out.options.push_back(std::move(o));
}

// Resources are optional, so a manifest without the key returns before the version test; older
// formats are refused only when they actually use the key.
void read_resources(const Value& root, ModPackage& out, bool feature_style) {
    if (!root.contains("resource")) return;
    if (out.format_version < 5) fail("resources require format_version 5");
    const Value* list = array_of_tables(root, "resource");
    std::set<std::pair<std::string, std::string>> seen;
    for (const Value& e : list->as_array()) {
        ModResource r;
        r.feature_id = entry_feature(e, feature_style);
        r.id = toml::find<std::string>(e, "id");
        r.label = toml::find<std::string>(e, "label");
        r.description = present_or<std::string>(e, "description", "");
        r.file_patterns = fallback<std::string>(e, "file_patterns", "");
        r.file_description = fallback<std::string>(e, "file_description", "");
        r.format = fallback<std::string>(e, "format", "file");
        r.required = fallback<bool>(e, "required", false);
        if (!has_feature(out, r.feature_id)) fail("resource references unknown feature");
        if (!valid_id(r.id) || !seen.insert({r.feature_id, r.id}).second) fail("invalid or duplicate resource id");
        if (r.label.empty()) fail("resource label is empty");
        // Both "directory" and "folder" are accepted and stored as written, so code that reads the
        // format has to handle either spelling.
        if (r.format != "file" && r.format != "directory" && r.format != "folder")
            fail("resource format must be file or directory");
        out.resources.push_back(std::move(r));
    }
}

// Needs the features and options already in out, since both constraint kinds resolve their ids
// there and the ordered kind also reads option defaults.
void read_constraints(const Value& root, ModPackage& out) {
    if (!root.contains("constraint")) return;
    if (out.format_version < 3) fail("constraints require format_version 3");
    const Value* list = array_of_tables(root, "constraint");
    for (const Value& e : list->as_array()) {
        ModConstraint c;
        c.feature_id = toml::find<std::string>(e, "feature");
        const std::string kind = toml::find<std::string>(e, "kind");
        if (!has_feature(out, c.feature_id)) fail("constraint references unknown feature");
        if (kind == "requires_feature") {
            // A second, stricter gate: a format 3 manifest may use ordered_integer but not this
            // kind.
            if (out.format_version < 4) fail("requires_feature constraints require format_version 4");
            c.kind = ModConstraintKind::RequiresFeature;
            c.required_feature_id = toml::find<std::string>(e, "requires_feature");
            if (!has_feature(out, c.required_feature_id)) fail("requires_feature references unknown feature");
            c.required_option_id = fallback<std::string>(e, "requires_option", "");
            c.required_value = fallback<std::string>(e, "requires_value", "");
            // Both keys or neither: requires_option = "mode" without a value compares false with
            // true and is refused. Leaving out both means that the feature alone is required.
            if (c.required_option_id.empty() != c.required_value.empty())
                fail("requires_feature option constraint requires both requires_option and requires_value");
            if (!c.required_option_id.empty()) {
                // The option is looked up in the required feature, not in the feature that carries
                // the constraint.
                const ModOption* o = find_option(out, c.required_feature_id, c.required_option_id);
                if (!o) fail("requires_feature references unknown option");
                if (!valid_option_value(*o, c.required_value)) fail("requires_feature references invalid option value");
            }
        } else if (kind == "ordered_integer") {
            c.kind = ModConstraintKind::OrderedInteger;
            const std::string direction = toml::find<std::string>(e, "direction");
            if (direction == "nondecreasing") c.direction = ModConstraintDirection::Nondecreasing;
            else if (direction == "nonincreasing") c.direction = ModConstraintDirection::Nonincreasing;
            else fail("ordered_integer direction must be nondecreasing or nonincreasing");
            c.options = toml::find<std::vector<std::string>>(e, "options");
            if (c.options.size() < 2) fail("ordered_integer requires at least two options");
            // Tracks ids within this one constraint, so the same option may still appear in
            // several constraints.
            std::set<std::string> listed;
            for (const std::string& id : c.options) {
                const ModOption* o = find_option(out, c.feature_id, id);
                if (!o || o->type != ModOptionType::Integer) fail("ordered_integer must reference same-feature integer options");
                if (!listed.insert(id).second) fail("ordered_integer contains a duplicate option");
            }
            std::string reason;
            // Feeds the declared defaults to constraint_satisfied, so a manifest whose own
            // defaults break the ordering is refused at load time, before a user has chosen
            // anything.
            const auto value_for = [&](const std::string& id) {
                const ModOption* o = find_option(out, c.feature_id, id);
                return o ? o->default_value : std::string();
            };
            if (!constraint_satisfied(out, c, value_for, &reason)) fail("constraint defaults are invalid: " + reason);
        } else {
            fail("unknown constraint kind");
        }
        out.constraints.push_back(std::move(c));
    }
}

}  // namespace

// Options go first because the constraints refer to them. Within the options, the disabled_by
// links are checked in a second pass over the full list, so an option may name a switch that is
// declared further down.
void read_options(const Value& root, ModPackage& out, bool feature_style) {
    if (const Value* list = array_of_tables(root, "option")) {
        std::set<std::pair<std::string, std::string>> seen;
        for (const Value& e : list->as_array()) read_one_option(e, out, feature_style, seen);
    }
    for (const ModOption& o : out.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) fail("option disabled_by references itself");
        const ModOption* b = find_option(out, o.feature_id, o.disabled_by);
        if (!b || b->type != ModOptionType::Boolean) fail("option disabled_by must name a boolean option in the same feature");
    }
    read_resources(root, out, feature_style);
    read_constraints(root, out);
}

// Merges the when_option/when_value pair and the when table into the caller's map, then validates
// the result. The label only starts the error messages.
void read_conditions(const Value& entry, const ModPackage& package, const std::string& feature_id,
                     ModConditionMap& when, const char* label) {
    const std::string lead = label;
    const std::string when_option = present_or<std::string>(entry, "when_option", "");
    const std::string when_value = present_or<std::string>(entry, "when_value", "");
    if (when_option.empty() != when_value.empty()) fail(lead + " condition requires both when_option and when_value");
    if (!when_option.empty()) when[when_option] = when_value;
    if (entry.contains("when")) {
        const auto table = toml::find<std::map<std::string, std::string>>(entry, "when");
        for (const auto& [id, value] : table) {
            const auto it = when.find(id);
            // Repeating a condition with the same value is harmless. With when_option "mode" and
            // when_value "fast", a when table that sets mode to "slow" is refused.
            if (it != when.end() && it->second != value) fail(lead + " has conflicting conditions for " + id);
            when[id] = value;
        }
    }
    // Covers the whole merged map, so entries that the caller had already put in are validated
    // against this feature as well.
    for (const auto& [id, value] : when) {
        const ModOption* o = find_option(package, feature_id, id);
        if (!o) fail(lead + " references unknown option");
        if (!valid_option_value(*o, value)) fail(lead + " condition has invalid option value");
    }
}

void read_when_integer(const Value& entry, const ModPackage& package, const std::string& feature_id,
                       ModIntegerPredicate& out) {
    if (package.format_version < 4) fail("when_integer requires format_version 4");
    // toml::find throws if the key is absent, so call this only for entries that contain
    // when_integer. The as_table call below does nothing but throw when the value is not a table.
    const Value& t = toml::find(entry, "when_integer");
    (void)t.as_table();
    refuse_unknown_keys(t, {"op", "value", "option"}, "when_integer");
    // Set before the remaining checks, so out is meaningful only when the function returns
    // normally.
    out.present = true;
    out.option = toml::find<std::string>(t, "option");
    const std::string op = toml::find<std::string>(t, "op");
    out.value = toml::find<int64_t>(t, "value");
    static const std::pair<const char*, ModIntegerPredicateOp> kOps[] = {
        {"eq", ModIntegerPredicateOp::Equal},   {"ne", ModIntegerPredicateOp::NotEqual},
        {"lt", ModIntegerPredicateOp::Less},    {"le", ModIntegerPredicateOp::LessEqual},
        {"gt", ModIntegerPredicateOp::Greater}, {"ge", ModIntegerPredicateOp::GreaterEqual}};
    bool known = false;
    for (const auto& [text, value] : kOps)
        if (op == text) {
            out.op = value;
            known = true;
        }
    if (!known) fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    const ModOption* o = find_option(package, feature_id, out.option);
    if (!o || o->type != ModOptionType::Integer) fail("when_integer must reference a same-feature integer option");
    // The bounds apply to all six operators, whereas step alignment matters only for equality.
    // With min 0, max 20 and step 5, "lt 7" still separates 0 and 5 from the rest, but "eq 7"
    // names a value that cannot be selected.
    if (out.value < o->min_value || out.value > o->max_value) fail("when_integer value is outside option bounds");
    if ((out.op == ModIntegerPredicateOp::Equal || out.op == ModIntegerPredicateOp::NotEqual) &&
        !integer_step_aligned(out.value, o->min_value, o->step))
        fail("when_integer equality value is not selectable");
}

}  // namespace BrevianV4::manifest
