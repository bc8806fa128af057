#include "settings_fixture.h"

using namespace settingstest;

void SettingsFixture::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_system.isValid());
    QVERIFY(m_emptySystem.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system.path());
    QCOMPARE(AdminPassword::store(kPassword), AdminPassword::StoreResult::Stored);
    QVERIFY(m_userData.isValid());
    qputenv("XDG_DATA_HOME", m_userData.path().toLocal8Bit());
}

void SettingsFixture::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({"A1"});
    FileChooser::setChooser({});
    AdminThrottle().recordSuccess(); // every case starts with no wrong tries behind it
}

void SettingsFixture::cleanup()
{
    FileChooser::setChooser({});
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system.path());
    m_work.leave();
}
