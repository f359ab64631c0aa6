// The `mock` query of the preview's page address, which picks a variant of the sample data.

export type MockSetting = 'empty' | 'wait' | 'update' | 'offline' | null;

// Read at each call so a designer can change it.
export function mockSetting(): MockSetting {
  const value = new URLSearchParams(location.search).get('mock');
  return value === 'empty' || value === 'wait' || value === 'update' || value === 'offline' ? value : null;
}
