// balance-sim: a laboratory balance on a pseudo-terminal, for tests, benchmarks and trying the
// window without hardware.
#include "balance_sim.h"
#include "sim_options.h"

#include <cstdio>

int main(int argc, char** argv) {
    const std::string program = simProgramName(argc > 0 ? argv[0] : nullptr);
    std::string error;
    const auto options = parseSimOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), error.c_str(),
                     simUsage(program).c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(simUsage(program).c_str(), stdout);
        return 0;
    }
    BalanceSim sim(*options);
    return sim.run();
}
