// The `mock` query of the preview's page address. It lives apart from the sample data so that
// reading it never brings the sample data into the program's own module.

export type MockSetting = 'empty' | 'wait' | 'update' | 'offline' | null;

// Read at each call so a designer can change it.
export function mockSetting(): MockSetting {
  const value = new URLSearchParams(location.search).get('mock');
  return value === 'empty' || value === 'wait' || value === 'update' || value === 'offline' ? value : null;
}
