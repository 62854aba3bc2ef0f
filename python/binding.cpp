// The extension module ostrel._ostrel: calls a plug-in's gateway on numpy arrays through the
// Python host, with the interpreter lock released while the gateway and the cores run.
#include "pyhost.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace py = pybind11;

// The gateways' entries, renamed at compile time (one mexFunction each).
#define OSTREL_PY_ENTRY(name) void ostrel_py_entry_##name(int, mxArray *[], int, const mxArray *[]);
#include "entries.inc"
#undef OSTREL_PY_ENTRY

namespace {

const std::map<std::string, PyHostEntry> &Entries()
{
    static const std::map<std::string, PyHostEntry> entries = {
#define OSTREL_PY_ENTRY(name) {#name, &ostrel_py_entry_##name},
#include "entries.inc"
#undef OSTREL_PY_ENTRY
    };
    return entries;
}

// The host class of a numpy dtype; kinds the plug-ins never take map to classes they refuse.
mxClassID ClassOf(const py::dtype &dtype, bool *pbComplex)
{
    const char cKind = dtype.kind();
    const size_t iSize = static_cast<size_t>(dtype.itemsize());
    *pbComplex = false;
    switch (cKind) {
    case 'f':
        return iSize == 4 ? mxSINGLE_CLASS : iSize == 8 ? mxDOUBLE_CLASS : mxUNKNOWN_CLASS;
    case 'c':
        *pbComplex = true;
        return iSize == 8 ? mxSINGLE_CLASS : iSize == 16 ? mxDOUBLE_CLASS : mxUNKNOWN_CLASS;
    case 'b': return mxLOGICAL_CLASS;
    case 'i':
        return iSize == 1 ? mxINT8_CLASS : iSize == 2 ? mxINT16_CLASS
             : iSize == 4 ? mxINT32_CLASS : mxINT64_CLASS;
    case 'u':
        return iSize == 1 ? mxUINT8_CLASS : iSize == 2 ? mxUINT16_CLASS
             : iSize == 4 ? mxUINT32_CLASS : mxUINT64_CLASS;
    case 'U':
    case 'S': return mxCHAR_CLASS;
    case 'O': return mxCELL_CLASS;
    default: return mxUNKNOWN_CLASS;
    }
}

// numpy copy of a host array, for the inputs of a call back into Python.
py::object CopyToNumpy(const mxArray *pa)
{
    std::vector<py::ssize_t> shape(pa->piDims, pa->piDims + pa->iDims);
    switch (pa->eClass) {
    case mxSINGLE_CLASS: {
        py::array_t<float, py::array::f_style> a(shape);
        std::memcpy(a.mutable_data(), pa->pData, pa->iNumel * sizeof(float));
        return std::move(a);
    }
    case mxINT32_CLASS: {
        py::array_t<int32_t, py::array::f_style> a(shape);
        std::memcpy(a.mutable_data(), pa->pData, pa->iNumel * sizeof(int32_t));
        return std::move(a);
    }
    case mxDOUBLE_CLASS:
        if (pa->iNumel == 1)
            return py::float_(*static_cast<const double *>(pa->pData));
        {
            py::array_t<double, py::array::f_style> a(shape);
            std::memcpy(a.mutable_data(), pa->pData, pa->iNumel * sizeof(double));
            return std::move(a);
        }
    default: return py::none();
    }
}

// feval of a Python callable on the calling thread, with the interpreter lock taken for it.
mxArray *Feval(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[])
{
    py::gil_scoped_acquire acquire;
    try {
        py::tuple args(nrhs - 1);
        for (int i = 1; i < nrhs; i++)
            args[i - 1] = CopyToNumpy(prhs[i]);
        py::handle callable(static_cast<PyObject *>(prhs[0]->pvHost));
        py::object result = callable(*args);
        if (nlhs >= 1) {
            double value = 0.0;
            if (!result.is_none())
                value = py::cast<bool>(py::bool_(result)) ? 1.0 : 0.0;
            plhs[0] = mxCreateDoubleScalar(value);
        }
        return nullptr;
    } catch (py::error_already_set &e) {
        // the exception object, kept for "rethrow"
        py::object exception = e.value();
        return PyHostNewObjectArray(exception.release().ptr());
    }
}

void ReleaseObject(void *pvObject)
{
    py::gil_scoped_acquire acquire;
    Py_DECREF(static_cast<PyObject *>(pvObject));
}

// numpy array of an output the host created; takes over its buffer.
py::object ToNumpy(mxArray *pa)
{
    if (!pa)
        return py::none();
    std::string format;
    switch (pa->eClass) {
    case mxSINGLE_CLASS: format = py::format_descriptor<float>::format(); break;
    case mxDOUBLE_CLASS: format = py::format_descriptor<double>::format(); break;
    case mxINT32_CLASS: format = py::format_descriptor<int32_t>::format(); break;
    default:
        PyHostFree(pa);
        throw std::runtime_error("output of a class the module does not convert");
    }
    const size_t iElement = MexElementSize(pa->eClass);
    std::vector<py::ssize_t> shape, strides;
    py::ssize_t iStride = static_cast<py::ssize_t>(iElement);
    for (mwSize k = 0; k < pa->iDims; k++) {
        const mwSize d = pa->piDims[k];
        shape.push_back(static_cast<py::ssize_t>(d));
        strides.push_back(iStride);
        iStride *= static_cast<py::ssize_t>(d);
    }
    void *pData = pa->pData;
    pa->bOwnsData = false; // numpy's now
    PyHostFree(pa);
    py::capsule owner(pData, [](void *p) { std::free(p); });
    return py::array(py::dtype(format), shape, strides, pData, owner);
}

// call(name, nargout, inputs) -> (outputs, printed, status, identifier, message)
// inputs: Fortran-contiguous numpy arrays, or callables (function handles). status: "ok",
// "error" (identifier and message of the gateway's error call), "memory" (an array could not be
// obtained), "python" (a callable raised the exception in place of the identifier), "other".
py::tuple Call(const std::string &sName, int nlhs, const py::list &inputs)
{
    auto it = Entries().find(sName);
    if (it == Entries().end())
        throw py::value_error("no plug-in named " + sName);
    if (nlhs < 0)
        throw py::value_error("nargout must not be negative");

    std::vector<py::array> held;
    std::vector<const mxArray *> in;
    struct Records {
        std::vector<const mxArray *> *p;
        ~Records()
        {
            for (const mxArray *pa : *p)
                PyHostFree(const_cast<mxArray *>(pa));
        }
    } records{&in};
    for (py::handle h : inputs) {
        if (!py::isinstance<py::array>(h) && PyCallable_Check(h.ptr())) {
            in.push_back(PyHostWrapCallable(h.ptr())); // the list keeps it alive
            continue;
        }
        py::array a = py::reinterpret_borrow<py::array>(h);
        if (!(a.flags() & py::array::f_style))
            throw py::value_error("inputs must be Fortran-contiguous");
        bool bComplex = false;
        const mxClassID eClass = ClassOf(a.dtype(), &bComplex);
        std::vector<mwSize> dims;
        for (py::ssize_t k = 0; k < a.ndim(); k++)
            dims.push_back(static_cast<mwSize>(a.shape(k)));
        if (dims.size() == 1)
            dims.push_back(1); // a 1-D array is a column
        in.push_back(PyHostWrap(eClass, bComplex, dims, const_cast<void *>(a.data())));
        held.push_back(a);
    }

    PyHostResult result;
    {
        py::gil_scoped_release release;
        result = PyHostCall(it->second, nlhs, in);
    }

    if (result.eStatus == PyHostResult::CALL_PYTHON) {
        // the exception a callable raised, raised again with the text printed so far first
        py::object exception =
            py::reinterpret_steal<py::object>(static_cast<PyObject *>(result.pvException));
        return py::make_tuple(py::list(), py::bytes(result.sPrinted), "python", exception, "");
    }
    py::list outputs;
    for (mxArray *pa : result.outputs)
        outputs.append(ToNumpy(pa));
    const char *pcStatus = result.eStatus == PyHostResult::CALL_OK           ? "ok"
                           : result.eStatus == PyHostResult::CALL_HOST_ERROR ? "error"
                           : result.eStatus == PyHostResult::CALL_MEMORY     ? "memory"
                                                                             : "other";
    return py::make_tuple(outputs, py::bytes(result.sPrinted), pcStatus, result.error.sId,
                          result.error.sMessage);
}

} // namespace

PYBIND11_MODULE(_ostrel, m)
{
    m.doc() = "Gateways of the ostrel plug-ins on the Python host (use ostrel.raw).";
    PyHostSetPython({&Feval, &ReleaseObject});
    m.def("call", &Call, py::arg("name"), py::arg("nargout"), py::arg("inputs"),
          "Runs plug-in `name` on Fortran-ordered numpy inputs; returns (outputs, printed bytes, "
          "status, identifier, message).");
    py::list names;
    for (const auto &entry : Entries())
        names.append(entry.first);
    m.attr("plugins") = names;
}
