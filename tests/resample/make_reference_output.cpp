// Writes reference_output_data.cpp: the stored output of every reference case, from the
// converters as they are built now. Run only to make a new reference, after a change that
// is meant to alter the output:
//   make_reference_output > tests/resample/reference_output_data.cpp
#include <cstdio>

#include "reference_output.h"

int main() {
    std::printf("// Written by make_reference_output; see reference_output.h.\n");
    std::printf("#include \"reference_output.h\"\n\nnamespace {\n\n");
    std::vector<int64_t> sizes;
    for (int32_t i = 0; i < reference_case_count; i++) {
        std::vector<double> out = run_reference_case(reference_cases[i]);
        int32_t stride = reference_stride(static_cast<int64_t>(out.size()));
        std::printf("// %s: %zu samples, every %d-th\nconst double case_%d[] = {\n",
                    reference_cases[i].name, out.size(), stride, i);
        int32_t count = 0;
        for (size_t s = 0; s < out.size(); s += stride, count++) {
            std::printf("%s%a,", count % 4 == 0 ? "    " : " ", out[s]);
            if (count % 4 == 3) std::printf("\n");
        }
        std::printf("\n};\n\n");
        sizes.push_back(static_cast<int64_t>(out.size()));
    }
    std::printf("}  // namespace\n\nconst StoredReference stored_references[] = {\n");
    for (int32_t i = 0; i < reference_case_count; i++) {
        std::printf("    {%lld, %d, sizeof(case_%d) / sizeof(double), case_%d},\n",
                    static_cast<long long>(sizes[i]), reference_stride(sizes[i]), i, i);
    }
    std::printf("};\n");
    return 0;
}
