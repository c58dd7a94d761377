// A result of an estimate as an HDF5 file: one 1-D float64 dataset per
// column at the root (f, the estimate's columns, the plan's), and the
// settings as scalar attributes of the root, texts or numbers; the
// attribute "columns" lists the columns' order. The command line writes
// it, the Octave gateway writes and reads it (Python's h5py reads and
// writes the same layout). Host-free; nothing is printed.
#ifndef KOVREL_RESULT_FILE_H
#define KOVREL_RESULT_FILE_H

#include <string>
#include <vector>

struct result_file_column {
    std::string name;
    std::vector<double> v;
};

struct result_file_setting {
    std::string name;
    bool text;
    double number;
    std::string words;
};

// The file's bytes, built by HDF5's core driver in memory with no backing
// store (HDF5 never writes to the disk; the caller writes the bytes).
// `name` names the caller's own new, empty temporary file, which HDF5 looks
// at once. False when HDF5 fails.
bool result_file_image(const char* name, const std::vector<result_file_column>& cols,
                       const std::vector<result_file_setting>& settings,
                       std::vector<unsigned char>* image);

// Reads the result at `path` (a regular file): columns in the order its
// "columns" setting gives (else by name, f first), settings in the file's
// order. False with the reason in *why (no "### ") for a file that is not
// there, not regular, not HDF5, damaged, or holds anything but equal-length
// float64 columns with an "f" and text or number settings with "program"
// and "estimate".
bool result_file_read(const char* path, std::vector<result_file_column>* cols,
                      std::vector<result_file_setting>* settings, std::string* why);

#endif
