export { SignInScreen } from './SignInScreen';
export { GAMES } from './games';
