// studio/core_jobs.h — every name the Studio starts a background job under, each with the module
// that starts it and reads its result. A job started under a name in use replaces the running
// one, so two modules sharing a name would drop each other's replies: the list is checked below.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "runtime/jobs.h"

namespace zv {

inline constexpr std::string_view kCheckJob = "check";          // core: Check (/v1/check)
inline constexpr std::string_view kCompileJob = "compile";      // core: Preview's compile (/v1/compile)
// core: Preview's program, started by start_run_job under the runtime's kRunJob.
inline constexpr std::string_view kAutocheckJob = "autocheck";  // core: the automatic check
inline constexpr std::string_view kAiJob = "ai";                // ai: the AI service's answer
inline constexpr std::string_view kAiCheckJob = "aicheck";      // ai: the check of an answer's code
inline constexpr std::string_view kGuideJob = "guide";          // ai: the language guide's fetch
inline constexpr std::string_view kPublishCheckJob = "pubcheck";  // publish: the check before publishing
inline constexpr std::string_view kAppBuildJob = "appbuild";    // deskapp: the desktop app's compile
inline constexpr std::string_view kAppPlaceJob = "appplace";    // deskapp: the Desktop entry's script
inline constexpr std::string_view kUpdateJob = "update";        // main: the self-update's download
inline constexpr std::string_view kVersionJob = "ver";          // main: the service's version reply
inline constexpr std::string_view kAdvancesJob = "adv";         // main: the advances count
inline constexpr std::string_view kSpaceListJob = "spl";        // main: the spaces the user is in
inline constexpr std::string_view kLearnedJob = "learned";      // learn: a lesson note's upload
inline constexpr std::string_view kSyncJob = "sync";            // space: the sync round's pull or push
// learn: reports whose replies are never read, each under a fresh name: prefix + random_id().
inline constexpr std::string_view kAdvanceJobPrefix = "advance-";
inline constexpr std::string_view kFixLessonJobPrefix = "fixlesson-";

inline constexpr std::string_view kJobNames[] = {
    kRunJob,      kCheckJob,  kCompileJob,  kAutocheckJob, kAiJob,      kAiCheckJob, kGuideJob, kPublishCheckJob,
    kAppBuildJob, kAppPlaceJob, kUpdateJob, kVersionJob, kAdvancesJob, kSpaceListJob, kLearnedJob, kSyncJob};
inline constexpr std::string_view kJobNamePrefixes[] = {kAdvanceJobPrefix, kFixLessonJobPrefix};

// True when no two names are equal and no name begins with a prefix of the fresh names.
constexpr bool job_names_distinct() {
  for (size_t i = 0; i < std::size(kJobNames); ++i) {
    for (size_t j = i + 1; j < std::size(kJobNames); ++j) {
      if (kJobNames[i] == kJobNames[j]) return false;
    }
    for (std::string_view prefix : kJobNamePrefixes) {
      if (kJobNames[i].starts_with(prefix)) return false;
    }
  }
  return !kJobNamePrefixes[0].starts_with(kJobNamePrefixes[1]) && !kJobNamePrefixes[1].starts_with(kJobNamePrefixes[0]);
}
static_assert(job_names_distinct(), "two modules would start jobs under one name");

}  // namespace zv
