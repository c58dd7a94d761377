// The cascade designs of fixtures/sos_designs.txt (written by
// make_sos_designs.m with the signal package), read once.
#ifndef KOVREL_TESTS_IIR_SOS_DESIGNS_H
#define KOVREL_TESTS_IIR_SOS_DESIGNS_H

#include "iir/sos_cascade.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Parses the design fixture into a static vector on first use and serves lookups from it, so
// pointers handed out stay valid while that vector lives. A header line gives name, section count,
// gain and m; the section coefficients follow, then b and a when m is positive. A file that cannot
// be opened, or a number that cannot be read, yields an empty list rather than a partial one.
struct sos_design {
    std::string name;
    int nsections = 0;
    double gain = 1.0;
    std::vector<double> coef;  // b0 b1 b2 a1 a2 per section
    std::vector<double> b, a;  // the transfer function, where recorded
};

inline const std::vector<sos_design>& sos_designs()
{
    static const std::vector<sos_design> all = [] {
        std::vector<sos_design> v;
        FILE* f = std::fopen(KOVREL_SOS_FIXTURE, "r");
        if (!f)
            return v;
        char line[8192];
        // After a design's numbers the rest of their last line is still unread; fgets picks it up,
        // it fails the header match and is skipped.
        while (std::fgets(line, sizeof line, f)) {
            char name[200];
            int S = 0, m = 0;
            double g = 0;
            if (std::sscanf(line, "design %199s %d %lf %d", name, &S, &g, &m) != 4)
                continue;
            sos_design d;
            d.name = name;
            d.nsections = S;
            d.gain = g;
            d.coef.resize(SOS_COEFS * S);
            for (double& c : d.coef)
                if (std::fscanf(f, "%lf", &c) != 1)
                    return std::vector<sos_design>{};
            // With m = 4 both b and a hold five values; with m = 0 both stay empty.
            d.b.resize(m > 0 ? m + 1 : 0);
            d.a.resize(d.b.size());
            for (double& c : d.b)
                if (std::fscanf(f, "%lf", &c) != 1)
                    return std::vector<sos_design>{};
            for (double& c : d.a)
                if (std::fscanf(f, "%lf", &c) != 1)
                    return std::vector<sos_design>{};
            v.push_back(d);
        }
        std::fclose(f);
        return v;
    }();
    return all;
}

inline const sos_design* find_design(const std::string& name)
{
    for (const sos_design& d : sos_designs())
        if (d.name == name)
            return &d;
    return nullptr;
}

#endif
