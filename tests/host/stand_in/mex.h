// A stand-in for the host's MEX interface, declaring just what host/host.cpp
// uses, so that its host-independent parts can be tested without a host.
// The test supplies the definitions (stand_in_host.cpp); nothing here comes
// from a host's own header.
#ifndef KOVREL_TEST_STAND_IN_MEX_H
#define KOVREL_TEST_STAND_IN_MEX_H

#include <cstddef>

struct mxArray;
typedef std::size_t mwSize;
typedef std::size_t mwIndex;
enum mxComplexity { mxREAL, mxCOMPLEX };
enum mxClassID { mxUNKNOWN_CLASS, mxDOUBLE_CLASS };

void mexErrMsgTxt(const char* msg);
void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...);
void mexWarnMsgIdAndTxt(const char* id, const char* fmt, ...);
int mexEvalString(const char* command);
std::size_t mxGetNumberOfElements(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsNumeric(const mxArray* a);
bool mxIsLogical(const mxArray* a);
double mxGetScalar(const mxArray* a);
void* mxGetData(const mxArray* a);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity c);
mxArray* mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID id, mxComplexity c);

#endif
