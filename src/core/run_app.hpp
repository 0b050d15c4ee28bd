// The program's entry: the forget run or the normal start.
#pragma once

namespace lomarin {

int run_app(int argc, char** argv);

}  // namespace lomarin
