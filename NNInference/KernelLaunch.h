#pragma once
#include <CL/cl.h>

// The enqueue call every layer launch goes through. It is clEnqueueNDRangeKernel; tests replace
// it to count launches or to simulate a device that refuses a work-group size.
using EnqueueKernelFunction = cl_int (*)(cl_command_queue, cl_kernel, cl_uint, const size_t*,
                                         const size_t*, const size_t*, cl_uint, const cl_event*,
                                         cl_event*);
extern EnqueueKernelFunction zvEnqueueKernel;
