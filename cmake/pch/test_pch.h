// Precompiled for every test executable: the library's set, GoogleTest and GoogleMock,
// QTest, and the test kit's stable headers.
#pragma once

#include "app_pch.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/temp_app_support.h"
