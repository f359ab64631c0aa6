export { invoke, channel } from './bridge';
export type { HostChannel, VeltoHostBridge } from './bridge';
export { hostFetch } from './http';
export type { HostRequest } from './http';
export { service } from './activeService';
export type { BackgroundChoice, StatusMenuServer, VeltoService } from './service';
export { minimizeWindow, closeWindow, DRAG_REGION_ATTRIBUTE } from './window';
