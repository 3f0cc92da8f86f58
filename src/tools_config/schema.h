// Argument schemas shared by several plan and scheduler tools.
//
// Every function builds a new value on each call; objects keep their keys in
// ascending byte order, arrays the order in which they are built.
#pragma once

#include <span>
#include <string_view>

#include "core/json.h"

namespace kyv::tools_config::schema {

// `Pf` with `steps` as plan DSL text.
SortedJson plan_form_parameters_dsl();

// `Pf` with `steps` as an array of step objects. The step's `role` enum is a
// copy of `role_ids` in order, duplicates kept; no ids give an empty enum.
SortedJson plan_form_parameters_array(std::span<const SortedJson> role_ids);

// Plan-level readers (`Pp`, `Ph`): an optional `planId`.
SortedJson plan_read_plan_parameters();

// Step readers (`Pm`, `Pw`, `Po`, `Pn`, `Pb`): `planId` and the required
// `stepIndex` with its aliases `i` and `step`.
SortedJson plan_read_step_parameters();

// Section reader (`Ps`): the step reader's properties plus the required
// `heading`, `sectionIndex` and `sectionPath`.
SortedJson plan_read_section_parameters();

// A scheduled job chosen by `id`, whose description is `id_description`.
SortedJson scheduler_job_id_parameters(std::string_view id_description);

// Creating or updating a scheduled job (`Sc`).
SortedJson scheduler_job_mutation_parameters();

}  // namespace kyv::tools_config::schema
