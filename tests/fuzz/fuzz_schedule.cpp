// A scheduled folder of arbitrary bytes: a schedule file, the batch file it names and the
// processing flag, checked as the scheduler's tick checks them (nothing is started).
#include <ctime>

#include "scheduler/ScheduleCheck.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

class NoLaunch final : public orb::scheduler::ILauncher {
 public:
  orb::scheduler::LaunchResult Launch(const std::string&, const std::function<void(pid_t)>& claim) override {
    claim(::getpid());
    orb::scheduler::LaunchResult r;
    r.error = "not here";
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb::scheduler;
  // schedule file | batch file | processing flag
  const auto parts = FuzzParts(data, size, "\n--\n", 3);
  const std::string folder = FuzzFolder() + "/sched";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  const std::string batch = FuzzFile(FuzzFolder(), "job.bch", parts[1]);
  FuzzFile(folder, "a.sch", parts[0]);
  FuzzFile(folder, "b.SCH", batch + "\r\n");
  if (!parts[2].empty()) FuzzFile(folder, kFlagFile, parts[2]);
  (void)ParseAutoRun(parts[1]);
  (void)ReadFlag(folder);
  NoLaunch launcher;
  StartRetries retries;
  for (std::time_t now : {std::time_t{0}, std::time_t{1800000000}, std::time_t{4102444800}}) {
    const CheckResult r = CheckScheduledFolder(folder, now, launcher, retries);
    (void)DescribeCheck(r);
  }
  return 0;
}
