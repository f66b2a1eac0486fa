/* The floor of the tracer benchmark: an empty C trace function. What an
 * interpreter spends calling it on every event is the least any C-level
 * tracer can cost. Built by tracer_slowdown.py with each interpreter's own
 * headers; works with 2.7 and 3.x. */
#include <Python.h>
#include <frameobject.h>

static int empty_trace(PyObject* obj, PyFrameObject* frame, int what, PyObject* arg) {
  (void)obj;
  (void)frame;
  (void)what;
  (void)arg;
  return 0;
}

static PyObject* floor_install(PyObject* self, PyObject* args) {
  (void)self;
  (void)args;
  PyEval_SetTrace(empty_trace, NULL);
  Py_RETURN_NONE;
}

static PyObject* floor_remove(PyObject* self, PyObject* args) {
  (void)self;
  (void)args;
  PyEval_SetTrace(NULL, NULL);
  Py_RETURN_NONE;
}

static PyMethodDef floor_methods[] = {
    {"install", floor_install, METH_NOARGS, "Installs the empty C trace function on this thread."},
    {"remove", floor_remove, METH_NOARGS, "Removes it."},
    {NULL, NULL, 0, NULL},
};

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, "tracefloor", NULL, -1, floor_methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_tracefloor(void) { return PyModule_Create(&floor_module); }
#else
PyMODINIT_FUNC inittracefloor(void) { Py_InitModule("tracefloor", floor_methods); }
#endif
