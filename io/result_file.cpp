/*
 * Turns named columns of doubles and named settings into the bytes of an HDF5 file, and reads such
 * a file back. A column is a one-dimensional dataset in the root group, a setting an attribute of
 * that group. Writing happens in memory, and the finished image is copied out to the caller.
 * Reading lets HDF5 call back for each link and then for each attribute, with one struct gathering
 * the results and the reason for a refusal. The order of the columns is settled last, since it
 * depends on a setting.
 */
#include "io/result_file.h"

#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// Step in bytes (65536) by which HDF5 enlarges the file in memory as it fills.
constexpr std::size_t image_increment = 1 << 16;

bool write_setting(hid_t at, const result_file_setting& a)
{
    herr_t ok;
    const hid_t space = H5Screate(H5S_SCALAR);
    if (a.text) {
        const hid_t type = H5Tcopy(H5T_C_S1);
        // One byte more than the text for the closing null: "abc" gets a 4-byte type, and an empty
        // text still gets 1, as HDF5 refuses strings of size 0.
        H5Tset_size(type, a.words.size() + 1);
        const hid_t attr = H5Acreate2(at, a.name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
        ok = attr >= 0 ? H5Awrite(attr, type, a.words.c_str()) : -1;
        if (attr >= 0)
            H5Aclose(attr);
        H5Tclose(type);
    } else {
        const hid_t attr =
            H5Acreate2(at, a.name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT);
        ok = attr >= 0 ? H5Awrite(attr, H5T_NATIVE_DOUBLE, &a.number) : -1;
        if (attr >= 0)
            H5Aclose(attr);
    }
    H5Sclose(space);
    return ok >= 0;
}

// Passed through the void pointer of HDF5's iteration, whose C callbacks cannot capture anything.
// A callback that returns -1 has set why first.
struct reading {
    std::vector<result_file_column>* cols;
    std::vector<result_file_setting>* settings;
    std::string why;
};

// Called by H5Literate for each link of the root group: 0 goes on to the next, a negative value
// stops the iteration and makes H5Literate itself fail.
herr_t read_column(hid_t root, const char* name, const H5L_info_t* info, void* data)
{
    reading* r = static_cast<reading*>(data);
    // Checked before anything is opened by name, so a soft or external link is refused without
    // being followed.
    if (info->type != H5L_TYPE_HARD) {
        r->why = std::string("'") + name + "' is a link, not a column";
        return -1;
    }
    H5O_info_t oi;
    if (H5Oget_info_by_name2(root, name, &oi, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
        oi.type != H5O_TYPE_DATASET) {
        r->why = std::string("'") + name + "' is not a column of float64 numbers";
        return -1;
    }
    const hid_t set = H5Dopen2(root, name, H5P_DEFAULT);
    if (set < 0) {
        r->why = std::string("'") + name + "' cannot be read";
        return -1;
    }
    const hid_t type = H5Dget_type(set);
    const hid_t space = H5Dget_space(set);
    hsize_t dims[1] = {0};
    // The rank is tested before the dimensions are fetched because dims has room for one only.
    // Either byte order passes, since H5Dread converts to the native double; a 32-bit float or an
    // integer dataset is refused.
    const bool shape = type >= 0 && space >= 0 && H5Tget_class(type) == H5T_FLOAT &&
                       H5Tget_size(type) == 8 && H5Sget_simple_extent_ndims(space) == 1 &&
                       H5Sget_simple_extent_dims(space, dims, nullptr) == 1;
    bool ok = shape;
    if (!shape)
        r->why = std::string("'") + name + "' is not a column of float64 numbers";
    // Comparing with the first column is enough to keep all lengths equal: after one of 513
    // values, one of 512 stops the reading.
    if (ok && !r->cols->empty() && r->cols->front().v.size() != dims[0]) {
        r->why = std::string("the columns '") + name + "' and '" + r->cols->front().name +
                 "' have different lengths";
        ok = false;
    }
    if (ok) {
        result_file_column c;
        c.name = name;
        c.v.resize(static_cast<std::size_t>(dims[0]));
        // A column of length 0 is valid and is not read, as an empty vector's data() may be null.
        ok = dims[0] == 0 ||
             H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, c.v.data()) >= 0;
        if (!ok)
            r->why = std::string("the column '") + name + "' is damaged or cut short";
        else
            r->cols->push_back(std::move(c));
    }
    if (space >= 0)
        H5Sclose(space);
    if (type >= 0)
        H5Tclose(type);
    H5Dclose(set);
    return ok ? 0 : -1;
}

// Called by H5Aiterate2 for each attribute, with the same return values as read_column. One
// element is required, so an array of length 1 passes as well as a scalar.
herr_t read_setting(hid_t root, const char* name, const H5A_info_t*, void* data)
{
    reading* r = static_cast<reading*>(data);
    const hid_t attr = H5Aopen(root, name, H5P_DEFAULT);
    if (attr < 0) {
        r->why = std::string("the setting '") + name + "' cannot be read";
        return -1;
    }
    const hid_t type = H5Aget_type(attr);
    const hid_t space = H5Aget_space(attr);
    const bool scalar = space >= 0 && H5Sget_simple_extent_npoints(space) == 1;
    const H5T_class_t cls = type >= 0 ? H5Tget_class(type) : H5T_NO_CLASS;
    bool ok = false;
    result_file_setting s{name, false, 0.0, ""};
    if (scalar && cls == H5T_STRING) {
        s.text = true;
        // For variable-length text HDF5 allocates the string itself, so it is copied into words
        // and then given back with H5free_memory; a null pointer leaves words empty.
        if (H5Tis_variable_str(type) > 0) {
            char* p = nullptr;
            const hid_t mem = H5Tcopy(H5T_C_S1);
            H5Tset_size(mem, H5T_VARIABLE);
            ok = H5Aread(attr, mem, &p) >= 0;
            if (ok && p)
                s.words = p;
            if (p)
                H5free_memory(p);
            H5Tclose(mem);
        } else {
            const std::size_t n = H5Tget_size(type);
            std::vector<char> buf(n + 1, '\0');
            const hid_t mem = H5Tcopy(H5T_C_S1);
            // A fixed-length text may fill its n bytes with no closing null. Reading it into n + 1
            // bytes keeps the last character: "abcde" stored in 5 bytes would come back as "abcd"
            // from a null-terminated type of size 5.
            H5Tset_size(mem, n + 1);
            ok = n > 0 && n < (1u << 20) && H5Aread(attr, mem, buf.data()) >= 0;
            H5Tclose(mem);
            if (ok)
                s.words.assign(buf.data(), strnlen(buf.data(), n));
        }
    } else if (scalar && (cls == H5T_FLOAT || cls == H5T_INTEGER)) {
        // Integer attributes are converted too, so a setting stored as an integer arrives as a
        // double with text false.
        ok = H5Aread(attr, H5T_NATIVE_DOUBLE, &s.number) >= 0;
    }
    if (!ok)
        r->why = std::string("the setting '") + name + "' is neither a text nor a number";
    else
        r->settings->push_back(std::move(s));
    if (space >= 0)
        H5Sclose(space);
    if (type >= 0)
        H5Tclose(type);
    H5Aclose(attr);
    return ok ? 0 : -1;
}

}  // namespace

// Builds the file in memory and copies its bytes to *image; the result counts only if true is
// returned. Column lengths are not compared here, but read_column refuses unequal ones, so the
// caller must pass columns of one length.
bool result_file_image(const char* name, const std::vector<result_file_column>& cols,
                       const std::vector<result_file_setting>& settings,
                       std::vector<unsigned char>* image)
{
    // Stops HDF5 from printing its own error messages; the setting stays in force after the
    // return.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (fapl < 0)
        return false;
    hid_t file = -1;
    // The last argument, 0, means no backing store: name labels the file, but nothing is saved
    // under it.
    if (H5Pset_fapl_core(fapl, image_increment, 0) >= 0)
        file = H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    H5Pclose(fapl);
    if (file < 0)
        return false;
    bool ok = true;
    for (const result_file_column& c : cols) {
        const hsize_t dims[1] = {c.v.size()};
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t set = H5Dcreate2(file, c.name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT,
                                     H5P_DEFAULT, H5P_DEFAULT);
        // After a failure ok stays false and later columns are not written, yet each handle opened
        // in the loop is still closed.
        ok = ok && set >= 0 &&
             H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, c.v.data()) >= 0;
        if (set >= 0)
            H5Dclose(set);
        H5Sclose(space);
    }
    for (const result_file_setting& a : settings)
        ok = ok && write_setting(file, a);
    // The image must be taken after a flush, or data still in HDF5's caches could be absent from
    // it.
    ok = ok && H5Fflush(file, H5F_SCOPE_LOCAL) >= 0;
    // With a null buffer the call only returns the size needed; the second call copies the bytes
    // and must report the same size.
    const ssize_t size = ok ? H5Fget_file_image(file, nullptr, 0) : -1;
    ok = size > 0;
    if (ok) {
        image->resize(static_cast<std::size_t>(size));
        ok = H5Fget_file_image(file, image->data(), static_cast<std::size_t>(size)) == size;
    }
    // A file in memory: closing it writes nothing anywhere.
    return H5Fclose(file) >= 0 && ok;
}

// Replaces *cols and *settings, and sets *why only on failure. After a failure both vectors may
// hold what was read up to then, so they are to be used only if true is returned.
bool result_file_read(const char* path, std::vector<result_file_column>* cols,
                      std::vector<result_file_setting>* settings, std::string* why)
{
    cols->clear();
    settings->clear();
    struct stat st;
    if (stat(path, &st) != 0) {
        *why = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    // stat follows symbolic links, so a link to a regular file passes, while a directory or a pipe
    // is refused before HDF5 opens it.
    if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
        return false;
    }
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    if (H5Fis_hdf5(path) <= 0) {
        *why = "it is not an HDF5 file, or it is damaged or cut short";
        return false;
    }
    const hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) {
        *why = "it is not an HDF5 file, or it is damaged or cut short";
        return false;
    }
    reading r{cols, settings, ""};
    hsize_t at = 0;
    // Increasing order of names matters: the fallback order at the end relies on the columns being
    // sorted already. Attributes can come in any order, as they are looked up by name.
    bool ok = H5Literate(file, H5_INDEX_NAME, H5_ITER_INC, &at, read_column, &r) >= 0;
    if (ok) {
        hsize_t a = 0;
        ok = H5Aiterate2(file, H5_INDEX_NAME, H5_ITER_NATIVE, &a, read_setting, &r) >= 0;
    }
    H5Fclose(file);
    // why is empty when HDF5 itself failed without a callback having refused an item.
    if (!ok) {
        *why = r.why.empty() ? "it is damaged or cut short" : r.why;
        return false;
    }
    // The pointer returned points into *settings, which must not change while it is in use.
    auto setting = [settings](const char* name) -> const result_file_setting* {
        for (const result_file_setting& s : *settings)
            if (s.name == name)
                return &s;
        return nullptr;
    };
    auto column = [cols](const std::string& name) {
        return std::find_if(cols->begin(), cols->end(),
                            [&name](const result_file_column& c) { return c.name == name; });
    };
    const result_file_setting* program = setting("program");
    const result_file_setting* estimate = setting("estimate");
    if (!program || !estimate || !estimate->text) {
        *why = "it does not say which estimate it holds (the settings 'program' and "
               "'estimate')";
        return false;
    }
    if (column("f") == cols->end()) {
        *why = "it has no column 'f'";
        return false;
    }
    // The writer's order, where it is given and names every column once;
    // else f first, then the others by name.
    std::vector<std::string> names;
    if (const result_file_setting* order = setting("columns")) {
        // The added comma ends the last name like the others: "f,a" becomes "f,a," and gives "f"
        // and "a".
        const std::string list = order->words + ",";
        for (std::size_t p = 0, q; (q = list.find(',', p)) != std::string::npos; p = q + 1)
            names.push_back(list.substr(p, q - p));
    }
    std::vector<std::string> have;
    for (const result_file_column& c : *cols)
        have.push_back(c.name);
    std::vector<std::string> sorted_names = names;
    std::sort(sorted_names.begin(), sorted_names.end());
    std::sort(have.begin(), have.end());
    // Equal sorted lists mean that each column is named exactly once. For columns a, b and f,
    // "f,b,a" is taken, while "f,b" and "f,b,b" are not. The loop below needs this: every lookup
    // finds a column, and none is moved from twice.
    if (sorted_names == have) {
        std::vector<result_file_column> ordered;
        for (const std::string& n : names)
            ordered.push_back(std::move(*column(n)));
        *cols = std::move(ordered);
    } else {
        auto f = column("f");
        // Brings f to the front and keeps the rest in order: a, b, f, g becomes f, a, b, g.
        std::rotate(cols->begin(), f, f + 1);
    }
    return true;
}
