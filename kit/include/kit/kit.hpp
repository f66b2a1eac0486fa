// The binding kit: everything a module of the system needs to publish its
// native table and classes and to bind those of other modules.
#pragma once

#include "kit/args.hpp"
#include "kit/classdef.hpp"
#include "kit/classes.hpp"
#include "kit/convert.hpp"
#include "kit/embedded.hpp"
#include "kit/errors.hpp"
#include "kit/fields.hpp"
#include "kit/method.hpp"
#include "kit/module.hpp"
#include "kit/op.hpp"
#include "kit/ref.hpp"
#include "kit/runtime.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"
